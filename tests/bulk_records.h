// The records the batch writer's kill test writes, shared by the test and
// the program it strikes (bulk_writer_driver.cpp).
#pragma once

#include <array>
#include <string>

#include "store/layout.h"

// Values of record i as version v writes it, per field of kFields: a name,
// a password and a site, and a comment in some versions only, so that an
// update also leaves a stored value as it is. The time is the writer's.
inline std::array<std::string, kFields.size()> BulkValues(int v, int i) {
  // Appended piece by piece: g++ 12 warns wrongly about "v" + std::to_string.
  std::string tag = "v";
  tag.append(std::to_string(v)).append(" of ").append(std::to_string(i));
  std::array<std::string, kFields.size()> values;
  values[FieldIndex("name")] = std::string("record ").append(std::to_string(i));
  values[FieldIndex("pswd")] = std::string("password ").append(tag);
  values[FieldIndex("site")] = std::string("site ").append(tag);
  if ((i + v) % 3 == 0) values[FieldIndex("comment")] = std::string("comment ").append(tag);
  return values;
}
