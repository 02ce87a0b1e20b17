// Main block of both programs; VESMARA_REAL_MODE selects the real-mode build.
#include <cstdio>
#include <string>
#include <vector>

#include "app/mainbody.h"
#include "app/program.h"
#include "app/programparts.h"
#include "engine/doslayer.h"
#include "engine/engine.h"
#include "engine/netware.h"
#include "engine/status.h"
#include "engine/varrecord.h"
#include "kit/backend.h"
#include "kit/terminal.h"
#include "platform/core/exit.h"
#include "platform/dos/dos.h"
#if VESMARA_REAL_MODE
#include "realmode/realmode.h"
#endif

using namespace engine;
using namespace app;

int main(int argc, char** argv) {
  // The module start-ups, in the order the engine needs them.
  platform::InstallSignalHandlers();
#if !VESMARA_REAL_MODE
  // The run time answers DOS's critical errors: the call fails with an I/O result.
  platform::dos::SetCriticalErrorHandler(RunTimeCriticalError);
#endif
  InitNetWareTransport();
#if VESMARA_REAL_MODE
  StartRealMode(argv[0]);
#endif
  InitEngineUnit();
  InitVarRecUnit();

#if VESMARA_REAL_MODE
  VersionText = "Version 2.18 (R)";
#else
  VersionText = "Version 2.18 (P)";
#endif
  VersionNumber = "2.18";
#if !VESMARA_REAL_MODE
  LockWaitLimit = 1500;
#endif

  InstallProgramParts(TheProgram);

  // Every end goes through the exit procedures while everything they use still lives: a
  // return from main would run them only after objects made since their installation
  // are gone.
  kit::Backend* backend = kit::ChooseBackend();
  if (backend == nullptr) platform::FatalExit(1, "");  // the reason is on standard error
  if (!backend->Start()) {
    std::string message;
    if (auto* terminal = dynamic_cast<kit::TerminalBackend*>(backend)) message = terminal->Message();
    platform::FatalExit(1, message);
  }
  kit::SetBackend(backend);

  MainBodyOptions options;
  for (int i = 1; i < argc; ++i) options.parameters.emplace_back(argv[i]);
  MainBody(TheProgram, options);
  platform::ExitProgram(0);
}
