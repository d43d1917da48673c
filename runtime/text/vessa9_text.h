// The records of the text types: string (UTF-32 code points) and bytes
// (an owned 8-bit buffer with a read marker).
#pragma once

#include <string>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

struct vessa_string {
  any hdr;
  unistring_t text;
};

struct vessa_bytes {
  any hdr;
  std::string buffer;  // a zero byte always follows the last byte
  int64_t marker;      // where the next binary read starts; never negative
};

extern "C" {
// The buffer's address; its length goes to *length when given.
uint8_t* prim_bytes_getptr(vessa_bytes* bytes, uint32_t* length);
}
