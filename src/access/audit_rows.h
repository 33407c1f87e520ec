#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "access/audit_event.h"
#include "results/results_store.h"

namespace access_control {

// Inserts the events in one transaction; an event whose id is stored already
// is left as it is (rows are never changed). StoreError, nothing stored, on
// failure.
void insert_audit_events(results::ResultsStore& store, const std::vector<AuditEvent>& events);

// The stored events, oldest first; from `since_ms` on (ms since the epoch)
// when given.
std::vector<AuditEvent> query_audit_events(results::ResultsStore& store,
                                           std::optional<std::int64_t> since_ms = std::nullopt);

}  // namespace access_control
