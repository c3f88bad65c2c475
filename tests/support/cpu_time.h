// Processor time the test process has used so far (user and system), to show
// that a wait blocks instead of spinning.
#pragma once

namespace testsupport {
double ProcessCpuSeconds();
}  // namespace testsupport
