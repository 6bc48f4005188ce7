// The worker side of panelhost: `panelhost.exe worker IN OUT BOARD` (started by a
// parent panelhost, never by hand) runs module code for its parent. It reads
// requests from the pipe IN, answers on OUT and keeps the shared board BOARD (the
// three handle values in hex) up to date, so that whatever a module does to this
// process, the parent can say what it was. Its standard output and error are the
// parent's choice (NUL, unless the parent shows the module's output).
#pragma once

namespace ph {

class CallObserver;

// True inside a worker process.
bool inWorker();

// The worker's own observer, which keeps the board's step current: every host
// and module the worker makes is handed it (HostOptions::observer); null outside
// a worker.
CallObserver* workerObserver();

} // namespace ph
