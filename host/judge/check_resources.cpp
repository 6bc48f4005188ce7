// The rows of the records stage that judge the module's resources: every bitmap
// (readable, the background present, each one's format) and the version resource
// (readable, present, its fields). They read the resources from the module file.
#include "judge/check_stages.h"

#include "base/text.h"

namespace ph {

namespace {

constexpr RecordsRow resources[] = {
    {"bitmaps.readable", "every bitmap resource can be read",
     [](Checker& c, ModuleRecords& m) {
         // The check passes exactly when the bitmap map could be read; otherwise bitmapsError says
         // why.
         c.expect("bitmaps: " + c.description(), m.bitmaps() != nullptr, m.bitmapsError());
     }},
    {"bitmaps.background", "the background bitmap 0x1000 is present",
     [](Checker& c, ModuleRecords& m) {
         // When the bitmaps cannot be read this check says nothing, leaving that finding to
         // bitmaps.readable alone.
         if (const std::map<std::int32_t, Bitmap>* bitmaps = m.bitmaps())
             c.expect("bitmaps: the background 0x1000 is present", bitmaps->count(0x1000) > 0,
                      "the module carries no bitmap 0x1000");
     }},
    {"bitmaps.format", "each bitmap is 8-bit, 256 colours, uncompressed, language 1033",
     [](Checker& c, ModuleRecords& m) {
         const std::map<std::int32_t, Bitmap>* bitmaps = m.bitmaps();
         if (!bitmaps)
             return;
         // Each bitmap gets its own result, named by its identifier in hexadecimal, so the
         // findings of different bitmaps are not mixed under one name.
         for (const auto& [id, b] : *bitmaps) {
             Problems p;
             if (b.bitsPerPixel != 8)
                 p.add(std::to_string(b.bitsPerPixel) + " bits per pixel, not 8");
             // A palette size of 0 is accepted alongside 256.
             if (b.paletteSize != 0 && b.paletteSize != 256)
                 p.add(std::to_string(b.paletteSize) + " palette colours, not 256");
             if (b.compression != 0)
                 p.add("compressed (" + std::to_string(b.compression) + ")");
             if (b.language != 1033)
                 p.add("language " + std::to_string(b.language) + ", not 1033");
             c.expect("bitmap " + hex(static_cast<std::uint32_t>(id)) + ": 8-bit, 256 colours, uncompressed, language 1033",
                      p);
         }
     }},
    {"version.readable", "the version resource can be read",
     [](Checker& c, ModuleRecords& m) {
         c.expect("version resource: can be read", m.versionRead(), m.versionError());
     }},
    {"version.present", "the module carries a version resource",
     [](Checker& c, ModuleRecords& m) {
         // An unreadable resource is reported once, by version.readable, and not again as absent.
         if (m.versionRead())
             c.expect("version resource: present", m.version() != nullptr, "the module carries no version resource");
     }},
    {"version.fields",
     "version 1.0.0.0, flags 0, OS 0x10004, type 1, strings 040904b0 with CompanyName and ProductName the "
     "gauge's name, translation 0x0409 0x04B0",
     [](Checker& c, ModuleRecords& m) {
         const VersionInfo* found = m.version();
         // A null here means unreadable or absent; each of these has its own check above, so this
         // one stays silent.
         if (!found)
             return;
         // Without fixed file information every number reads 0.
         const pe::FixedFileInfo v = found->fixed.value_or(pe::FixedFileInfo{});
         const VersionInfo::StringTable& table = found->stringTable();
         Problems p;
         // The most significant word holds the major and minor numbers in its high and low halves,
         // so 0x00010000 with a least significant word of 0 reads 1.0.0.0.
         if (v.fileVersionMs != 0x00010000 || v.fileVersionLs != 0)
             p.add("file version is not 1.0.0.0");
         if (v.productVersionMs != 0x00010000 || v.productVersionLs != 0)
             p.add("product version is not 1.0.0.0");
         if (v.fileFlags != 0)
             p.add("file flags are " + hex(v.fileFlags) + ", not 0");
         if (v.fileOs != 0x00010004)
             p.add("file OS is " + hex(v.fileOs) + ", not 0x10004");
         if (v.fileType != 1)
             p.add("file type is " + std::to_string(v.fileType) + ", not 1");
         if (table.key != "040904b0")
             p.add("the string table is \"" + table.key + "\", not \"040904b0\"");
         // A CompanyName that is present but empty counts as missing.
         if (table.strings.count("CompanyName") == 0 || table.strings.at("CompanyName").empty())
             p.add("no CompanyName string");
         const auto product = table.strings.find("ProductName");
         // ProductName must equal the gauge's name exactly: for torvane.gau it must read
         // "torvane". A missing one is shown as "".
         if (product == table.strings.end() || product->second != m.gauge())
             p.add("ProductName is \"" + (product == table.strings.end() ? std::string() : product->second) + "\", not \"" +
                   m.gauge() + "\"");
         // There must be exactly one translation entry. That word carries 0x0409 in its low half
         // and 0x04B0 in its high half, and a second entry fails the check even if one of the
         // entries matches.
         if (found->translations != std::vector<std::uint32_t>{0x04B00409})
             p.add("the translation entry is not 0x0409, 0x04B0");
         c.expect("version resource: 1.0.0.0, flags 0, OS 0x10004, type 1, 040904b0, ProductName, translation", p);
     }},
    {"version.subtype-date", "the version's file subtype and file date are zero, as a library's are",
     [](Checker& c, ModuleRecords& m) {
         const VersionInfo* found = m.version();
         if (!found)
             return;
         const pe::FixedFileInfo fixed = found->fixed.value_or(pe::FixedFileInfo{});
         const pe::FixedFileInfo* v = &fixed;
         // A library has no subtype (that field is for drivers and fonts), and the date
         // fields stay zero: a gauge's version is its version numbers alone.
         Problems zero;
         if (v->fileSubtype != 0)
             zero.add("file subtype is " + hex(v->fileSubtype) + ", not 0");
         if (v->fileDateMs != 0 || v->fileDateLs != 0)
             zero.add("file date is " + hex(v->fileDateMs) + ":" + hex(v->fileDateLs) + ", not 0:0");
         c.expect("version resource: file subtype and file date zero", zero);
     }},
};

} // namespace

std::span<const RecordsRow> resourceRows()
{
    return resources;
}

} // namespace ph
