#pragma once

namespace line {

// A record's module in SQL: its serial number, else its MAC (stations write
// an empty text for none), else the record alone.
inline constexpr const char* kModuleSql = "COALESCE(NULLIF(serial_number, ''), NULLIF(mac, ''), record_id)";

}  // namespace line
