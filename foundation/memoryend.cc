#include "foundation/memoryend.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "foundation/interrupthooks.h"

namespace {

// Enough for the hooks' report and their listing of the output root.
constexpr size_t kReserveBytes = 2 << 20;
// Status -1 as the shell sees it.
constexpr int kEndedExit = 255;

std::atomic<bool> g_installed{false};
std::atomic<void *> g_reserve{nullptr};
// -1: no fault armed; else the allocations to let through before one fails.
std::atomic<int> g_fault_skip{-1};
std::atomic<int> g_checks{0};
std::terminate_handler g_previous_terminate = nullptr;

bool ReleaseReserve() {
  void *reserve = g_reserve.exchange(nullptr);
  if (!reserve) return false;
  std::free(reserve);
  return true;
}

// The global allocator's new-handler: called in a loop until memory is
// found, so a return means "try again".
void OnAllocationFailed() {
  const bool released = ReleaseReserve();
  if (InterruptHooks::Ending()) {
    // A hook (of an interrupt, or of this end) met it: let it try once more
    // with the reserve, else there is nothing left to do.
    if (released) return;
    std::_Exit(kEndedExit);
  }
  InterruptHooks::EndForMemory();
}

// A std::bad_alloc that nobody catches (one thrown for a size past what a
// container holds) is memory that ran out, not a crash.
void OnTerminate() {
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
      ReleaseReserve();
      InterruptHooks::EndForMemory();
    } catch (...) {
    }
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void InstallMemoryEnd() {
  if (g_installed.exchange(true)) return;
  g_reserve.store(std::malloc(kReserveBytes));
  std::set_new_handler(&OnAllocationFailed);
  g_previous_terminate = std::set_terminate(&OnTerminate);
}

void MemoryRanOut() {
  if (g_installed.load()) OnAllocationFailed();
}

bool AllocationFaultFires() {
  // Every allocation of the engine passes here: a plain load and store, not
  // a locked add. Only tests read the count, with no other thread
  // allocating through the seam.
  g_checks.store(g_checks.load(std::memory_order_relaxed) + 1,
                 std::memory_order_relaxed);
  int skip = g_fault_skip.load(std::memory_order_relaxed);
  while (skip >= 0) {
    if (g_fault_skip.compare_exchange_weak(skip, skip - 1)) return skip == 0;
  }
  return false;
}

void ArmAllocationFault(int skip) { g_fault_skip.store(skip < 0 ? 0 : skip); }

void ClearAllocationFault() {
  g_fault_skip.store(-1);
  g_checks.store(0);
}

int AllocationChecks() { return g_checks.load(); }

void *AllocateOrNull(size_t size) {
  void *p =
      AllocationFaultFires() ? nullptr : ::operator new(size, std::nothrow);
  if (!p) MemoryRanOut();
  return p;
}
