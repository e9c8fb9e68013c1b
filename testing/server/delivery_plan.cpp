#include "testing/server/delivery_plan.h"

#include <algorithm>

namespace norvalet::testserver {

DeliveryPlan PlanDelivery(const State& st, const Principal& sender, std::span<const ID16> wrapped,
                          const std::set<ID16>& already_filed) {
  DeliveryPlan plan;
  const std::set<ID16> keyed(wrapped.begin(), wrapped.end());
  std::set<ID16> filed;
  std::vector<ID16> recipients;
  for (const ID16& device_id : wrapped) {
    auto dev = st.devices.find(device_id);
    if (dev == st.devices.end()) continue;
    const ID16& user = dev->second.user;
    if (std::find(recipients.begin(), recipients.end(), user) == recipients.end()) {
      recipients.push_back(user);
    }
    if (dev->second.revoked || device_id == sender.device) continue;
    if (filed.insert(device_id).second) plan.file_to.push_back(device_id);
  }
  // Whatever its sender sealed it for, a message reaches the sending account's other devices:
  // they keep the sent copy.
  if (std::find(recipients.begin(), recipients.end(), sender.user) == recipients.end()) {
    recipients.push_back(sender.user);
  }
  for (const ID16& user_id : recipients) {
    auto user = st.users.find(user_id);
    if (user == st.users.end()) continue;
    for (const Device* d : st.LiveDevices(user->second)) {
      if (d->id == sender.device || keyed.contains(d->id) || already_filed.contains(d->id)) {
        continue;
      }
      if (plan.missing.size() == wire::kMaxMissingDevices) return plan;
      plan.missing.push_back(wire::MissingDevice{user_id, d->id});
    }
  }
  return plan;
}

}  // namespace norvalet::testserver
