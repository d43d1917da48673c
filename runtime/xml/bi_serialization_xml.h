// What the XML serialisation's writer and reader share.
#pragma once

#include <cstdint>

// The code of every failure of the serialisation, writing or reading.
constexpr int32_t kSerializationFailure = -9956;

// The reader's natives (bi_serialization_xml_read.cpp), registered with the
// writer's.
void serialization_xml_read_register();
