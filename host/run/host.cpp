// The host's side of a loaded gauge: reading its records, the gauge routines, the
// services, clicks and handlers; every call into module code passes its parts'
// guard and contract check.
#include "run/host.h"

#include "base/error.h"
#include "base/text.h"
#include "read/layout.h"

#include <charconv>
#include <cstring>

namespace ph {

namespace L = layout;

namespace {

std::uint32_t readU32(std::uint32_t address)
{
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), 4);
    return value;
}

// Appends `value` in decimal without a temporary string.
void appendNumber(std::string& text, std::size_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

std::uint32_t addressOf(const void* pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

Host::Records Host::readRecords(const Module& module)
{
    const ImageView& image = module.image();
    const std::string& path = module.path();
    Records records;
    try {
        const std::uint32_t identifier = image.u32(module.importTable() + L::importTable::identifier, "ImportTable");
        if (identifier != L::importTable::expectedIdentifier)
            throw Error("ImportTable identifier is " + hex(identifier) + ", not 0xF");
        records.linkage = readLinkage(image, module.linkage());
        if (records.linkage.id != L::linkage::expectedId)
            throw Error("Linkage id is " + hex(records.linkage.id) + ", not 0x13");
        records.header = readHeader(image, records.linkage.gaugeHeader);
        records.elements = readElementTree(image, records.header.elementList);
        if (image.u32(records.header.elementList + 4, "element list") != 0)
            throw Error("the gauge's element list holds more than the root element");
        const Element& root = records.elements.front();
        if (root.kind != L::kind::staticImage)
            throw Error("the root element is a " + std::string(kindName(root.kind)) + ", not a static image");
        for (const Element& e : records.elements) {
            if (e.kind == L::kind::string)
                continue;
            const std::int32_t count = e.kind == L::kind::icon ? e.imageCount : 1;
            for (std::int32_t k = 0; k < count; ++k) {
                const std::int32_t id = e.resourceId + L::icon::imageStep * k;
                if (!module.bitmap(id))
                    throw Error("element #" + std::to_string(e.index) + " (" + kindName(e.kind) + ") names bitmap " +
                                hex(static_cast<std::uint32_t>(id)) + ", which the module does not carry");
            }
        }
    } catch (const Error& error) {
        const std::string message = error.what();
        throw Error(message.rfind(path, 0) == 0 ? message : path + ": " + message);
    }
    return records;
}

Host::Host(const std::string& modulePath, HostOptions options)
    : Host(std::make_shared<const ModuleFile>(checkModuleFile(modulePath)), std::move(options))
{
}

Host::Host(std::shared_ptr<const ModuleFile> file, HostOptions options)
    : checker_(options.contract, options.observer),
      module_(std::make_unique<Module>(std::move(file), Module::From::loader, options.observer)),
      records_(readRecords(*module_)),
      guard_(module_->image(), records_.elements,
             {module_->importTable(), records_.linkage.address, records_.header.address}),
      store_(records_.elements, guard_),
      walk_(*this, records_.elements, store_, guard_)
{
    const Bitmap* background = module_->bitmap(records_.elements.front().resourceId);
    guard_.watchProtection(options.contract.watchRecordProtection);
    reportedWidth_ = options.reportedWidth.value_or(background->width);
    reportedHeight_ = options.reportedHeight.value_or(background->height);
    module_->image().writeU32(module_->importTable() + L::importTable::services, addressOf(ph::serviceTable()),
                              "ImportTable service pointer");
}

Host::~Host()
{
    if (installed_) {
        try {
            kill();
        } catch (...) {
        }
    }
}

void Host::setServiceTable(void* table)
{
    const std::uint32_t address = module_->importTable() + L::importTable::services;
    if (!module_->image().contains(address, 4))
        throw Error(module_->path() + ": the ImportTable service pointer lies outside the module");
    const std::uint32_t value = addressOf(table);
    guard_.hostWrite(address, &value, 4);
}

// ---------------------------------------------------------------- gauge routines

// One gauge routine through the header: guarded, its contract checked. `name` is a
// literal: the call site keeps its address. Install and generate pass a word on;
// the others take none.
void Host::callRoutine(const char* name, std::uint32_t routine, std::optional<std::uint32_t> word)
{
    const CallSite site{CallSite::routine, name, routine};
    guardedCall(site, [&] {
        if (word)
            checkedCall(site, {*word}, false);
        else
            checkedCall(site, {}, false);
    });
}

void Host::query()
{
    callRoutine("gaugeQuery", records_.header.query);
}

void Host::install(std::uint32_t installWord)
{
    callRoutine("gaugeInstall", records_.header.install, installWord);
    installed_ = true;
    if (!regions_)
        throw Error(module_->path() + ": gaugeInstall did not install a mouse region list");
    // A list the host cannot read is an error of the module, not a quirk to run with:
    // the service kept an empty list (it cannot throw through module code), and the
    // caller gets the reader's one-line message here.
    if (regionError_)
        throw Error(module_->path() + ": " + *regionError_);
}

void Host::initialize()
{
    callRoutine("gaugeInitialize", records_.header.initialize);
}

void Host::update()
{
    callRoutine("gaugeUpdate", records_.header.update);
}

void Host::generate(std::uint32_t generateWord)
{
    callRoutine("gaugeGenerate", records_.header.generate, generateWord);
}

void Host::draw()
{
    callRoutine("gaugeDraw", records_.header.draw);
}

void Host::kill()
{
    callRoutine("gaugeKill", records_.header.kill);
    installed_ = false;
}

// ---------------------------------------------------------------- services

void Host::checkRoot(std::uint32_t root, const char* service)
{
    const std::uint32_t expected = records_.elements.front().address;
    if (root != expected)
        guard_.report(std::string(service) + " was called with " + module_->image().place(root) +
                      ", not the root element " + module_->image().place(expected));
}

void Host::onQueryElements(std::uint32_t root)
{
    calls_.record(L::slot::queryElements, {root});
    checkRoot(root, "queryElements");
}

void Host::onInstallElements(std::uint32_t root, std::uint32_t word)
{
    calls_.record(L::slot::installElements, {root, word});
    checkRoot(root, "installElements");
    // Every static element gets a host image record with its bitmap's size; the
    // root's reports the background in the host's units.
    imageRecords_.clear();
    for (const Element& e : records_.elements) {
        if (e.kind != L::kind::staticImage)
            continue;
        const Bitmap* bitmap = module_->bitmap(e.resourceId);
        ImageRecord& image = imageRecords_.emplace_back();
        image.width = e.index == 0 ? reportedWidth_ : bitmap->width;
        image.height = e.index == 0 ? reportedHeight_ : bitmap->height;
        const std::uint32_t word = addressOf(&image);
        guard_.hostWrite(e.address + L::staticImage::imageWord, &word, 4);
    }
}

void Host::onInitializeElements(std::uint32_t root)
{
    calls_.record(L::slot::initializeElements, {root});
    checkRoot(root, "initializeElements");
}

void Host::onUpdateElements(std::uint32_t root)
{
    calls_.record(L::slot::updateElements, {root});
    checkRoot(root, "updateElements");
    walk_.walk();
}

void Host::onGenerateElements(std::uint32_t root, std::uint32_t word)
{
    calls_.record(L::slot::generateElements, {root, word});
    checkRoot(root, "generateElements");
}

void Host::onPlotElements(std::uint32_t root)
{
    calls_.record(L::slot::plotElements, {root});
    checkRoot(root, "plotElements");
}

void Host::onKillElements(std::uint32_t root)
{
    calls_.record(L::slot::killElements, {root});
    checkRoot(root, "killElements");
}

void Host::onInstallMouseRegions(std::uint32_t list, std::uint32_t header, std::uint32_t size)
{
    calls_.record(L::slot::installMouseRegions, {list, header, size});
    if (header != records_.header.address)
        guard_.report("installMouseRegions was called with " + module_->image().place(header) +
                      ", not the gauge header");
    // The size pointer must be the root's image record + 4: width, then height.
    const ImageRecord* rootRecord = imageRecords_.empty() ? nullptr : &imageRecords_.front();
    std::int32_t width = reportedWidth_, height = reportedHeight_;
    if (rootRecord && size == addressOf(&rootRecord->width)) {
        width = rootRecord->width;
        height = rootRecord->height;
    } else {
        guard_.report("installMouseRegions was passed " + hex(size) +
                      ", not the address of the background's width and height");
    }
    regionWidth_ = width;
    regionHeight_ = height;
    try {
        regions_ = readRegionList(module_->image(), list, width, height);
        regionError_.reset();
        regionBytes_.clear();
        if (!regions_->records.empty())
            for (std::uint32_t a = list; a < regions_->records.back().address + L::region::size; ++a)
                regionBytes_.push_back(module_->image().u8(a, "mouse region list"));
    } catch (const Error& error) {
        // Cannot throw through module code: keep an empty list and report.
        guard_.report(std::string("installMouseRegions: ") + error.what());
        regionError_ = std::string("installMouseRegions: ") + error.what();
        regions_ = RegionList{list, {}};
    }
    // From now on the list is a record the host reads.
    guard_.guardRegions(*regions_);
}

void Host::onRegisterMouseRegions(std::uint32_t list, std::uint32_t header)
{
    calls_.record(L::slot::registerMouseRegions, {list, header});
    if (!regions_ || regions_->address != list)
        guard_.report("registerMouseRegions was called with a list that was not installed");
    registered_ = true;
}

void Host::onUnregisterMouseRegions(std::uint32_t list, std::uint32_t header)
{
    calls_.record(L::slot::unregisterMouseRegions, {list, header});
    if (!regions_ || regions_->address != list)
        guard_.report("unregisterMouseRegions was called with a list that was not installed");
    registered_ = false;
}

void Host::postEvent(std::uint32_t eventId, std::int32_t value, const CallSite* site)
{
    PostedEvent event;
    event.eventId = eventId;
    event.value = value;
    // The source text reuses a buffer from events cleared before: posting
    // allocates nothing once a run is warm.
    if (!spareSources_.empty()) {
        event.source = std::move(spareSources_.back());
        spareSources_.pop_back();
    }
    if (site && site->kind == CallSite::handler) {
        event.source.assign("handler of region ");
        appendNumber(event.source, site->region + 1);
    } else {
        event.source.assign("module");
    }
    events_.push_back(std::move(event));
}

void Host::clearEvents()
{
    for (PostedEvent& event : events_)
        spareSources_.push_back(std::move(event.source));
    events_.clear();
}

void Host::onSendEvent(std::uint32_t eventId, std::int32_t value)
{
    calls_.record(L::slot::sendEvent, {eventId, static_cast<std::uint32_t>(value)});
    postEvent(eventId, value, guard_.current());
}

// Every refresh the short path does not serve: it is recorded; a record met for
// the first time, or one whose token changed since, is vetted and becomes known;
// a known one is written (converted for the integer token, and in the copies of
// the open guarded calls too, which may then write the value themselves).
__attribute__((noinline)) void Host::readVariableRecorded(std::uint32_t address)
{
    calls_.record(L::slot::readVariable, {address});
    VariableStore::KnownRecord& known = store_.known(address);
    std::uint32_t token = 0;
    if (known.address == address && (token = readU32(address + L::variable::token)) == known.token) {
        store_.write(address, token, known.slot);
    } else {
        if (!module_->image().contains(address, L::variable::size)) {
            guard_.report("readVariable was called with " + hex(address) + ", which is not a record of the module");
            return;
        }
        token = readU32(address + L::variable::token);
        // A record outside every element is guarded from the first time it is read.
        guard_.guardRecord(address);
        const std::size_t slot = store_.slotOf(token);
        store_.write(address, token, slot);
        known = {address, token, static_cast<std::uint32_t>(slot), 0};
    }
    guard_.noteRefreshed(address); // what the open calls may then write
    if (token != L::variable::integerToken)
        known.noted = calls_.generation();
}

// ---------------------------------------------------------------- mouse

const RegionList& Host::regions() const
{
    if (!regions_)
        throw Error(module_->path() + ": the gauge has not installed its mouse regions");
    return *regions_;
}

std::int32_t Host::callHandler(std::size_t regionIndex, std::int32_t x, std::int32_t y)
{
    const Region& region = regions().records.at(regionIndex);
    if (!region.handler)
        throw Error("mouse region record " + std::to_string(regionIndex + 1) + " has no handler");
    const std::int32_t position[2] = {x, y};
    const CallSite site{CallSite::handler, "handler", region.handler, nullptr, regionIndex};
    return guardedCall(site, [&] {
        return static_cast<std::int32_t>(checkedCall(site, {addressOf(position), 0}, false).eax);
    });
}

ClickResult Host::click(std::int32_t x, std::int32_t y)
{
    ClickResult result;
    result.x = x;
    result.y = y;
    result.hit = hitTest(regions(), x, y);
    const std::size_t firstEvent = events_.size();
    if (const Region* child = result.hit.child) {
        if (child->eventId) {
            // An event-only child: the host posts the event itself, with value 0.
            events_.push_back({child->eventId, 0, "region " + std::to_string(child->index + 1) + " (event)"});
        } else if (child->handler) {
            // Positions go to handlers in the units of the reported background size.
            const Bitmap* background = module_->bitmap(records_.elements.front().resourceId);
            const auto scale = [](std::int32_t v, std::int32_t to, std::int32_t from) {
                return static_cast<std::int32_t>(static_cast<std::int64_t>(v) * to / (from ? from : 1));
            };
            result.handlerResult = callHandler(child->index, scale(x, reportedWidth_, background->width),
                                               scale(y, reportedHeight_, background->height));
        }
    }
    result.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(firstEvent), events_.end());
    return result;
}

} // namespace ph
