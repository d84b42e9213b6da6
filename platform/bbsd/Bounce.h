#pragma once

// A failed internet mail comes back to its poster as a BBS personal message,
// so that nothing vanishes: the reason, the address, the original text and
// its attachment.

#include "BbsStore.h"

#include <optional>

namespace quillon::bbs {

// The message back to whoever posted `failed`: from the sysop (or the BBS),
// subject "Undeliverable: " and the original one. None when the message has
// no poster among the BBS's users.
std::optional<NewMessage> bounceFor(BbsStore& store, const MessageRow& failed,
                                    const QString& reason);

} // namespace quillon::bbs
