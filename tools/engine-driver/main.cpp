// engine-driver: reads commands from standard input, one a line, and answers
// each with one line on standard output (see driver.h and the README).
//
// ENGINE_DRIVER_CRASH_AT_WRITE=n makes the file layer stop writing at the
// n-th write after each open, as if the machine had stopped there; the driver
// then ends at once, without answering the command that ran into it.
// ENGINE_DRIVER_POWER_CUT=seed makes that stop a power cut: of the writes not
// committed before it, those that seed picks survive (seed 0: none).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/engine.h"
#include "platform/dos/dos.h"
#include "tools/engine-driver/driver.h"

using namespace engine;

namespace {

uint32_t CrashAt = 0;
bool PowerLoss = false;
uint32_t PowerSeed = 0;

void ArmCrash() {
  if (CrashAt != 0) {
    platform::dos::ClearFaults();
    platform::dos::CrashAtWrite(CrashAt);
  }
}

}  // namespace

int main() {
  if (const char* c = std::getenv("ENGINE_DRIVER_CRASH_AT_WRITE")) CrashAt = uint32_t(std::strtoul(c, nullptr, 10));
  if (const char* p = std::getenv("ENGINE_DRIVER_POWER_CUT")) {
    PowerLoss = true;
    PowerSeed = uint32_t(std::strtoul(p, nullptr, 10));
    platform::dos::TrackPowerLoss(true);
  }
  InitEngineUnit();
  std::ios::sync_with_stdio(false);
  std::string line;
  {
    engine_driver::Driver d;
    d.AfterOpenHook = ArmCrash;
    while (std::getline(std::cin, line)) {
      std::string answer = d.Execute(line);
      if (CrashAt != 0 && platform::dos::Crashed()) {
        std::cout.flush();
        if (PowerLoss) platform::dos::PowerCut(PowerSeed);
        _exit(3);
      }
      std::cout << answer << '\n';
      std::cout.flush();
    }
    d.Finish();
  }
  return 0;
}
