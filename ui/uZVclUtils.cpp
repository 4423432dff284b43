#include "ui/uZVclUtils.h"

namespace zemlo {

void PushCursor(TCursor) {}
void PopCursor() {}

}  // namespace zemlo
