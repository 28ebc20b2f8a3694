// Page checksums. A page may keep, in the three reserved bytes after its kind
// byte, the low 24 bits of the CRC-32 of its used bytes [0, UseSize) taken with
// those three bytes as zero; a result of 0 is kept as 1, because 0 means "no
// checksum". Files from writers that leave the bytes zero therefore read as
// before.
//
// Only pages that carry the common header take a checksum: a kind byte from 1 to
// 6 and a UseSize from 20 to 16384. A free page (its first four bytes are the
// free-list link, the rest zeros) has a UseSize of 0, and a log page (kind 7)
// changes after it is written and has CRCs of its own.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/page/layout.h"

namespace quor::core {

// Whether `page` takes a checksum (see above).
bool PageTakesChecksum(ConstPageSpan page);

// Whether a page whose first bytes are `front` takes a checksum and uses none of
// its bytes past `front` (UseSize at most front.size()): its checksum, and every
// reader that honours UseSize, then need nothing beyond them. False when `front`
// is shorter than the common header.
bool PageUsesOnly(std::span<const uint8_t> front);

// The checksum `page` should carry: never 0.
uint32_t ComputePageChecksum(ConstPageSpan page);
// The checksum `page` carries: 0 when none.
uint32_t StoredPageChecksum(ConstPageSpan page);

// Writes the page's checksum into it when `enabled`, zeros otherwise; pages that
// take none are left as they are.
void SetPageChecksum(PageSpan page, bool enabled);

// ErrCorrupt, naming the page and both values, when page `pageID` carries a
// checksum that its bytes do not give; OK when it matches, carries none or takes
// none.
Status VerifyPageChecksum(uint32_t pageID, ConstPageSpan page);

}  // namespace quor::core
