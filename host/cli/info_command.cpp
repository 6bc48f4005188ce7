// `panelhost info MODULE...`: each module's linkage, header, element tree, regions,
// bitmaps and version, and the variables it reads, as text or JSON. The modules
// are read in a worker, which hands back each module's report as it is done; when
// a module kills the worker, this process reads that module's file itself and
// prints what the file holds with the death, then the line naming it.
#include "base/error.h"
#include "base/files.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/info_run_reports.h"
#include "run/host.h"
#include "run/interrupt.h"
#include "worker/protocol.h"
#include "worker/worker_pool.h"
#include "worker/worker_session.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>

namespace ph {

namespace {

// The worker's half speaks in parts: one line of compact JSON for each module
// done, {"text": ...} or {"json": ...}, so that the parent knows which module a
// death interrupted and holds every report finished before it.
class InfoJob : public WorkerJob {
public:
    InfoJob(const std::vector<std::string>& paths, bool asJson, std::ostream& out, std::ostream& err)
        : paths_(paths), asJson_(asJson), out_(out), err_(err)
    {
    }
    void start(WorkerProcess& worker) override
    {
        std::vector<std::string> arguments = {"info", "--parts"};
        if (asJson_)
            arguments.push_back("--json");
        arguments.insert(arguments.end(), paths_.begin(), paths_.end());
        worker.send(protocol::RunCommand{arguments});
    }
    bool take(const Message& message) override
    {
        if (message.is<protocol::Output>()) {
            const protocol::Output output = message.as<protocol::Output>();
            if (output.toError) {
                err_ << output.text << std::flush;
                return false;
            }
            pending_ += output.text;
            for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
                takePart(pending_.substr(0, end));
                pending_.erase(0, end + 1);
            }
            return false;
        }
        return takeCommandEnd(message, err_, code_);
    }
    bool died(const WorkerProcess& worker) override
    {
        if (worker.end() == WorkerEnd::interrupted)
            return false;
        code_ = 2;
        // The module the worker was reading when it died is the first without a
        // report (one that died as its report was done has printed it already).
        const std::string module = const_cast<const char*>(worker.board().module);
        const std::string line = worker.end() == WorkerEnd::protocol || module.empty()
                                     ? worker.failure()
                                     : module + ": " + worker.failure();
        if (done_ < paths_.size() && !module.empty() && worker.end() != WorkerEnd::protocol) {
            try {
                const InfoReport report = storedInfoReport(paths_[done_], unixPaths(worker.failure()));
                if (asJson_)
                    modules_.push_back(infoJson({report})["modules"][0]);
                else
                    out_ << infoText(report) << std::flush;
            } catch (const Error&) {
                // Nothing the file holds can be shown: the line says the rest.
            }
        }
        death_ = "panelhost: " + unixPaths(line) + "\n";
        return false;
    }

    // Prints the JSON of every module reported (after a death too), then the
    // death's line; the command's exit code.
    int finish()
    {
        if (asJson_ && code_ != 1 && !interrupted())
            out_ << jsonText({{"modules", modules_}}) << "\n" << std::flush;
        err_ << death_;
        return code_.value_or(2);
    }

private:
    void takePart(const std::string& line)
    {
        const nlohmann::json part = nlohmann::json::parse(line, nullptr, false);
        if (part.is_discarded() || !part.is_object())
            throw ProtocolError("the worker's info report is not JSON: " + line.substr(0, 80));
        ++done_;
        if (part.contains("json"))
            modules_.push_back(part["json"]);
        else if (part.contains("text") && part["text"].is_string())
            out_ << part["text"].get<std::string>() << std::flush;
    }

    const std::vector<std::string>& paths_;
    bool asJson_;
    std::ostream& out_;
    std::ostream& err_;
    std::string pending_;
    std::size_t done_ = 0;
    nlohmann::json modules_ = nlohmann::json::array();
    std::string death_;
    std::optional<int> code_;
};

class InfoCommand : public Command {
public:
    explicit InfoCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("info", "print a module's linkage, header, element tree, regions, bitmaps "
                                                "and the variables it reads");
        addWorkerOptions(*subcommand, *this);
        addModuleArgument(*subcommand, modules_);
        subcommand->add_flag("--json", asJson_, "print JSON: {\"modules\": [...]}");
        // How the worker answers its parent: one line for each module (no group: not in the help).
        subcommand->add_flag("--parts", parts_)->group("");
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        std::vector<std::string> paths;
        for (const std::string& name : modules_)
            paths.push_back(moduleFile(name));
        if (!inWorker())
            return runInWorker(paths, out, err);
        std::vector<InfoReport> reports;
        // Text goes out module by module: what was found before a module that
        // cannot be used is still shown.
        auto show = [&](const InfoReport& report) {
            if (parts_) {
                nlohmann::json part;
                if (asJson_)
                    part["json"] = infoJson({report})["modules"][0];
                else
                    part["text"] = infoText(report) + (paths.size() > 1 ? "\n" : "");
                out << part.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
            } else if (!asJson_) {
                out << infoText(report) << (paths.size() > 1 ? "\n" : "");
            }
        };
        for (const std::string& path : paths) {
            try {
                Host host(path);
                host.install();
                reports.push_back(infoReport(host));
                show(reports.back());
                host.kill();
            } catch (const ModuleFault& fault) {
                // The module's code failed in a way the worker survives (its entry
                // point refused to load): what the file holds, then the line.
                std::string death = fault.what();
                if (death.rfind(path + ": ", 0) == 0)
                    death.erase(0, path.size() + 2);
                reports.push_back(storedInfoReport(path, unixPaths(death)));
                show(reports.back());
                if (asJson_ && !parts_)
                    out << jsonText(infoJson(reports)) << "\n";
                throw;
            }
        }
        if (asJson_ && !parts_)
            out << jsonText(infoJson(reports)) << "\n";
        return 0;
    }

private:
    int runInWorker(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err)
    {
        watchInterrupt();
        InfoJob job(paths, asJson_, out, err);
        runJob(job, workerOptions(*this));
        const int code = job.finish();
        if (interrupted()) {
            err << "panelhost: interrupted\n";
            return interruptedExitCode;
        }
        return code;
    }

    std::vector<std::string> modules_;
    bool asJson_ = false, parts_ = false;
};

} // namespace

std::unique_ptr<Command> infoCommand(CLI::App& app)
{
    return std::make_unique<InfoCommand>(app);
}

} // namespace ph
