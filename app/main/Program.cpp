/*
 * Holds the program-wide objects, each built on first use; the state outlives the host that refers
 * to it.
 */
#include "app/main/Program.h"

#include "app/main/ProgramHost.h"

namespace kv::shell {

ProgramState& Program() {
  static ProgramState state;
  return state;
}

ProgramHost& Host() {
  static ProgramHost host(Program());
  return host;
}

InstanceLock& Lock() {
  static InstanceLock lock;
  return lock;
}

}  // namespace kv::shell
