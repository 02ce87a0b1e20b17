// engine-driver: reads commands from standard input, one a line, and answers
// each with one line on standard output (see driver.h and the README).
//
// ENGINE_DRIVER_CRASH_AT_WRITE=n makes the file layer stop writing at the
// n-th write after each open, as if the machine had stopped there; the driver
// then ends at once, without answering the command that ran into it.
// ENGINE_DRIVER_CRASH_AT_CALL=n does the same counting commits too.
// ENGINE_DRIVER_POWER_CUT=seed makes that stop a power cut: of the writes not
// committed before it, what seed picks survives (seed 0: none, 1: all).
// ENGINE_DRIVER_POWER_CUT_STATES=k keeps the files as they are and writes k
// states such a cut may leave instead, state i of "<stem>.DAT" as
// "<stem>-c<i>.DAT" (and so on): state 0 keeps none of those writes, state 1
// all, the others what their own seeds pick.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "engine/engine.h"
#include "platform/dos/dos.h"
#include "tools/engine-driver/driver.h"

using namespace engine;

namespace {

uint32_t CrashAt = 0;
bool CrashAtCommits = false;
bool PowerLoss = false;
uint32_t PowerSeed = 0;
uint32_t PowerStates = 0;

// "<dir>/<stem>-c<i><ext>" for "<dir>/<stem><ext>".
std::string StateName(const std::string& host, uint32_t i) {
  const size_t slash = host.find_last_of('/');
  size_t dot = host.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = host.size();
  return host.substr(0, dot) + "-c" + std::to_string(i) + host.substr(dot);
}

void WriteCutStates() {
  for (uint32_t i = 0; i < PowerStates; ++i) {
    const uint32_t seed = i < 2 ? i : i * 1000003u + CrashAt * 7919u;
    for (const platform::dos::CutImage& c : platform::dos::PowerCutState(seed)) {
      std::ofstream out(StateName(c.host, i), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    }
  }
}

void ArmCrash() {
  if (CrashAt != 0) {
    platform::dos::ClearFaults();
    if (CrashAtCommits)
      platform::dos::CrashAtWriteOrCommit(CrashAt);
    else
      platform::dos::CrashAtWrite(CrashAt);
  }
}

}  // namespace

int main() {
  if (const char* c = std::getenv("ENGINE_DRIVER_CRASH_AT_WRITE")) CrashAt = uint32_t(std::strtoul(c, nullptr, 10));
  if (const char* c = std::getenv("ENGINE_DRIVER_CRASH_AT_CALL")) {
    CrashAt = uint32_t(std::strtoul(c, nullptr, 10));
    CrashAtCommits = true;
  }
  if (const char* p = std::getenv("ENGINE_DRIVER_POWER_CUT")) {
    PowerLoss = true;
    PowerSeed = uint32_t(std::strtoul(p, nullptr, 10));
    platform::dos::TrackPowerLoss(true);
  }
  if (const char* k = std::getenv("ENGINE_DRIVER_POWER_CUT_STATES")) {
    PowerStates = uint32_t(std::strtoul(k, nullptr, 10));
    if (PowerStates != 0) platform::dos::TrackPowerLoss(true);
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
        if (PowerStates != 0)
          WriteCutStates();
        else if (PowerLoss)
          platform::dos::PowerCut(PowerSeed);
        _exit(3);
      }
      std::cout << answer << '\n';
      std::cout.flush();
    }
    d.Finish();
  }
  return 0;
}
