#pragma once

// The one mail address rule of the whole system. The program accepts an address
// for a subscription, a forwarding target or a recipient only when bbsd's mail
// gateway would deliver to it, so nothing is accepted on one side and dropped on
// the other.

#include <QStringView>

namespace quillon::common {

// A plain internet mailbox "local@domain": a dot-atom local part of at most 64
// characters, a domain of at least two dot-separated labels (letters, digits and
// inner hyphens, 1-63 characters each), ASCII only, 254 characters in all. No
// blanks, quotes, brackets, comments or display names; callers trim first.
bool isMailAddress(QStringView text);

} // namespace quillon::common
