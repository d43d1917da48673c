// The records of the text types: string (UTF-32 code points) and bytes
// (an owned 8-bit buffer with a read marker).
#pragma once

#include <cstddef>
#include <string>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

// The text keeps up to unistring_t's inline count of code points inside the
// record, which then owns nothing outside its pool block; the record is
// listed for finalising only once its text takes a block (holdStringText).
struct vessa_string {
  any hdr;
  unistring_t text;
};

struct vessa_bytes {
  any hdr;
  std::string buffer;  // a zero byte always follows the last byte
  int64_t marker;      // where the next binary read starts; never negative
};

// Makes s's newly constructed text list s for finalising when it first
// takes a block, at once when it holds one already. Every maker of a string
// in a pool calls it.
inline void holdStringText(vessa_string* s) { s->text.str().holdIn(offsetof(vessa_string, text)); }

extern "C" {
// The buffer's address; its length goes to *length when given.
uint8_t* prim_bytes_getptr(vessa_bytes* bytes, uint32_t* length);
}
