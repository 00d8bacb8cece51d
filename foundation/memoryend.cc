#include "foundation/memoryend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "foundation/errorreporter.h"
#include "foundation/interrupthooks.h"

namespace {

// Enough for the hooks' work: their listing of the output root.
constexpr size_t kReserveBytes = 2 << 20;
// Status -1 as the shell sees it.
constexpr int kEndedExit = 255;
// How long the report waits on each standard stream when the memory end
// writes it itself.
constexpr int kReportWaitMs = 2000;

// Two buffers, so that a report being set never tears the one a failing
// thread may be writing.
struct ReportBuffer {
  char text[kMemoryEndReportMax];
  size_t length;
};
constinit ReportBuffer g_reports[2] = {};
std::atomic<int> g_current_report{0};
std::atomic<bool> g_report_written{false};

// Whether this thread is in the memory end (its hooks included): an
// allocation that fails again here ends the process at once. Set before
// anything the end calls may allocate, so that a failure there never comes
// back into the end's first steps.
thread_local bool t_in_end = false;
// Set when memory ran out while an interrupt's hooks ran: their report
// speaks for the run, not this one.
std::atomic<bool> g_interrupt_ending{false};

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

[[noreturn]] void WriteReportAndEnd() {
  if (!g_interrupt_ending.load()) WriteMemoryEndReport(kReportWaitMs);
  std::_Exit(kEndedExit);
}

void AfterTheHooks() { WriteReportAndEnd(); }

// Begins the end on this thread: the hooks run and the process ends. Returns
// only when this thread is in the end already, or when an interrupt's hooks
// are ending the process (on another thread; their report speaks for the
// run).
void BeginEnd() {
  if (t_in_end) return;
  t_in_end = true;
  if (!InterruptHooks::Ending()) InterruptHooks::EndForMemory(&AfterTheHooks);
  g_interrupt_ending.store(true);
}

// The global allocator's new-handler: called in a loop until memory is
// found, so a return means "try again".
void OnAllocationFailed() {
  const bool released = ReleaseReserve();
  BeginEnd();
  // A hook met it (of this end, or of an interrupt's): let it try once more
  // with the reserve, else there is nothing left to do but end.
  if (released) return;
  WriteReportAndEnd();
}

// A std::bad_alloc that nobody catches (one thrown for a size past what a
// container holds) is memory that ran out, not a crash.
void OnTerminate() {
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
      ReleaseReserve();
      BeginEnd();
      WriteReportAndEnd();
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

void SetMemoryEndReport(const char *text, size_t length) {
  const int next = 1 - g_current_report.load();
  ReportBuffer &buffer = g_reports[next];
  buffer.length = length < kMemoryEndReportMax ? length : kMemoryEndReportMax;
  std::memcpy(buffer.text, text, buffer.length);
  g_current_report.store(next);
}

void WriteMemoryEndReport(int wait_ms) {
  const ReportBuffer &buffer = g_reports[g_current_report.load()];
  if (buffer.length == 0 || g_report_written.exchange(true)) return;
  ProcessErrorReporter().WriteTextBeforeExit(
      StrPtr(buffer.text, static_cast<uint32_t>(buffer.length)), wait_ms);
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
