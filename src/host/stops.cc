// The temporary file in hand, on the list of a stop's removals, the same
// way on either host.
#include "host/host.h"
#include "host/stops.h"

namespace {
int g_in_hand = 0;
}  // namespace

bool HostStopInHand(int dir, const std::string& name) {
  HostStopDropInHand();
  g_in_hand = HostStopAdd(dir, name);
  return g_in_hand != 0;
}

void HostStopDropInHand() {
  HostStopDrop(g_in_hand);
  g_in_hand = 0;
}
