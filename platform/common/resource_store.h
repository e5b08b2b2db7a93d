// What the platform's own code may ask of the resource store beyond
// resources.h. Private to platform/.
#pragma once

#include <cstdint>

namespace fu {

// Changes whenever the store's resources change after start-up (a table
// registered late, a test's ScopedResourceOverride made or gone): whatever
// was made from resources before may no longer be what they hold.
std::uint64_t ResourceStoreGeneration();

}  // namespace fu
