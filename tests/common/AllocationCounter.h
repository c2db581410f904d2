#pragma once
// Linked into a test program (vexlo_allocation_counter), it replaces the
// global allocation functions with ones that count every allocation the
// program makes, on any thread.
namespace vexlotest {

long allocationCount();

}  // namespace vexlotest
