// What the XML serialisation's writer and reader share.
#pragma once

#include <cstdint>

// The code of every failure of the serialisation, writing or reading.
constexpr int32_t kSerializationFailure = -9956;
