// Windows build: the registry is the system's (advapi32). The system's
// registry has no transaction a module could open around its writes, so
// the scope the framework's registration opens is empty here: each call
// stands alone, as every Windows module's registration does.
#pragma once

#include "platform/com/types.h"

class VxRegistryTransaction {
 public:
  VxRegistryTransaction() = default;
  VxRegistryTransaction(const VxRegistryTransaction&) = delete;
  VxRegistryTransaction& operator=(const VxRegistryTransaction&) = delete;

  LSTATUS Commit() { return ERROR_SUCCESS; }
};
