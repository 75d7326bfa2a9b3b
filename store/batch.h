// Reads chosen fields of many slots at once, for the walks over the whole
// store (the master list, the summary views, the tool's records walk). A
// cold store is read with many reads in flight on an io_uring, in this one
// thread; where io_uring cannot be had, or KESSVALD_IO=plain is set, file by
// file as GetInfo does.
// Either way the values are those GetInfo returns.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "base/secret.h"
#include "store/layout.h"

// Field files open at a time. Cold, each read waits on the disk; this many
// in flight let the disk and the kernel's workers overlap them.
inline constexpr unsigned kBatchDepth = 64;

// Receives the index of a slot in the list given to ReadFields and its
// values, one per field asked for, in that order. The values may be moved
// out.
using SlotSink = std::function<void(std::size_t index, std::span<Secret> values)>;

// Reads `fields` of every slot in `slots` under gKey, trimmed, and hands
// them to sink slot by slot, in list order. At most a fixed number of files
// are open, and of values held, at a time, so memory stays bounded whatever
// the store holds. True when the walk ran on the ring from start to end;
// false when it was read file by file, wholly or from where the ring failed.
bool ReadFields(std::span<const std::string> slots, std::span<const Field* const> fields,
                const SlotSink& sink);
