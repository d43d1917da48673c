// The description of the records generated code addresses, as constant
// tables built from vessa9_records.def: the LLVM struct types are made from it,
// and the static_asserts below hold it to the C++ records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/codegen/vessa9_compiled_records.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"
#include "runtime/value/vessa9_tag.h"

// The record of null, void and boolean objects: the header alone.
struct header_only_object {
  any hdr;
};

enum class RecordId : uint8_t {
#define VESSA_RECORD(id, llvmName, cppRecord, extent) id,
#define VESSA_FIELD(record, member, kind)
#include "runtime/codegen/vessa9_records.def"
};

// One enumerator per member, named record_member, numbered through all
// records in the order of the list.
enum class FieldId : uint16_t {
#define VESSA_RECORD(id, llvmName, cppRecord, extent)
#define VESSA_FIELD(record, member, kind) record##_##member,
#include "runtime/codegen/vessa9_records.def"
};

// The C++ record of each description, by the description's id.
namespace record_cpp {
#define VESSA_RECORD(id, llvmName, cppRecord, extent) using id = ::cppRecord;
#define VESSA_FIELD(record, member, kind)
#include "runtime/codegen/vessa9_records.def"
}  // namespace record_cpp

enum class RecordExtent : uint8_t { whole, leading };

enum class FieldShape : uint8_t { i8, i16, i32, i64, f64, ptr, bytes, record, values, records };

struct FieldKind {
  FieldShape shape;
  uint32_t count = 0;  // elements of values and records
  RecordId element{};  // of record and records
};

struct RecordDesc {
  RecordId id;
  const char* llvmName;
  size_t cppSize;
  size_t cppAlign;
  RecordExtent extent;
};

struct FieldDesc {
  RecordId record;
  const char* member;
  size_t offset;   // in the C++ record
  size_t cppSize;  // of the C++ member; 0 for an open-ended array
  FieldKind kind;
};

namespace record_detail {

template <class T>
constexpr size_t memberSize() {
  if constexpr (std::is_unbounded_array_v<T>) {
    return 0;
  } else {
    return sizeof(T);
  }
}

}  // namespace record_detail

#define VESSA_KIND_i8 FieldKind(FieldShape::i8)
#define VESSA_KIND_i16 FieldKind(FieldShape::i16)
#define VESSA_KIND_i32 FieldKind(FieldShape::i32)
#define VESSA_KIND_i64 FieldKind(FieldShape::i64)
#define VESSA_KIND_f64 FieldKind(FieldShape::f64)
#define VESSA_KIND_ptr FieldKind(FieldShape::ptr)
#define VESSA_KIND_bytes FieldKind(FieldShape::bytes)
#define VESSA_KIND_record(id) FieldKind(FieldShape::record, 1, RecordId::id)
#define VESSA_KIND_values(n) FieldKind(FieldShape::values, n)
#define VESSA_KIND_records(n, id) FieldKind(FieldShape::records, n, RecordId::id)

inline constexpr RecordDesc kRecordDescs[] = {
#define VESSA_RECORD(id, llvmName, cppRecord, extent) \
  {RecordId::id, llvmName, sizeof(record_cpp::id), alignof(record_cpp::id), RecordExtent::extent},
#define VESSA_FIELD(record, member, kind)
#include "runtime/codegen/vessa9_records.def"
};

inline constexpr FieldDesc kFieldDescs[] = {
#define VESSA_RECORD(id, llvmName, cppRecord, extent)
#define VESSA_FIELD(record, member, kind)                           \
  {RecordId::record, #member, offsetof(record_cpp::record, member), \
   record_detail::memberSize<decltype(record_cpp::record::member)>(), VESSA_KIND_##kind},
#include "runtime/codegen/vessa9_records.def"
};

inline constexpr size_t kRecordCount = std::size(kRecordDescs);

constexpr const RecordDesc& recordDesc(RecordId id) { return kRecordDescs[static_cast<size_t>(id)]; }

// The members of a record, in order.
constexpr std::span<const FieldDesc> recordFields(RecordId id) {
  size_t first = 0;
  while (kFieldDescs[first].record != id) ++first;
  size_t end = first;
  while (end < std::size(kFieldDescs) && kFieldDescs[end].record == id) ++end;
  return {kFieldDescs + first, end - first};
}

// Position of a member in its record's LLVM struct type, as GEPs count.
constexpr unsigned fieldNumber(FieldId field) {
  const FieldDesc& f = kFieldDescs[static_cast<size_t>(field)];
  return static_cast<unsigned>(&f - recordFields(f.record).data());
}

namespace record_detail {

struct Extent {
  size_t size;
  size_t align;
};

// Size and alignment the kind has in the LLVM struct type on x86-64; a bytes
// kind is as long as its C++ member.
constexpr Extent kindExtent(FieldKind kind, size_t cppSize) {
  switch (kind.shape) {
    case FieldShape::i8:
      return {1, 1};
    case FieldShape::i16:
      return {2, 2};
    case FieldShape::i32:
      return {4, 4};
    case FieldShape::i64:
    case FieldShape::f64:
    case FieldShape::ptr:
      return {8, 8};
    case FieldShape::bytes:
      return {cppSize, 1};
    case FieldShape::record:
      return {recordDesc(kind.element).cppSize, recordDesc(kind.element).cppAlign};
    case FieldShape::values:
      return {8 * size_t{kind.count}, 8};
    case FieldShape::records:
      return {recordDesc(kind.element).cppSize * kind.count, recordDesc(kind.element).cppAlign};
  }
  return {0, 1};
}

constexpr size_t alignUp(size_t n, size_t align) { return (n + align - 1) / align * align; }

// Where the LLVM struct type built from the description puts the member.
constexpr size_t describedOffset(FieldId field) {
  const FieldDesc& target = kFieldDescs[static_cast<size_t>(field)];
  size_t end = 0;
  for (const FieldDesc& f : recordFields(target.record)) {
    Extent e = kindExtent(f.kind, f.cppSize);
    size_t offset = alignUp(end, e.align);
    if (&f == &target) return offset;
    end = offset + e.size;
  }
  return end;
}

constexpr Extent describedRecord(RecordId id) {
  size_t end = 0, align = 1;
  for (const FieldDesc& f : recordFields(id)) {
    Extent e = kindExtent(f.kind, f.cppSize);
    end = alignUp(end, e.align) + e.size;
    align = e.align > align ? e.align : align;
  }
  return {alignUp(end, align), align};
}

template <class T>
constexpr bool kindFitsMember(FieldKind kind) {
  if (kind.shape == FieldShape::bytes) return std::is_class_v<T> || std::is_bounded_array_v<T>;
  if constexpr (std::is_array_v<T>) {
    using Element = std::remove_extent_t<T>;
    if (std::extent_v<T> != kind.count) return false;
    if (kind.shape == FieldShape::values) return std::is_same_v<Element, protean>;
    return kind.shape == FieldShape::records && sizeof(Element) == recordDesc(kind.element).cppSize;
  } else {
    switch (kind.shape) {
      case FieldShape::i8:
      case FieldShape::i16:
      case FieldShape::i32:
      case FieldShape::i64:
        return kindExtent(kind, 0).size == sizeof(T) && (std::is_integral_v<T> || std::is_enum_v<T>);
      case FieldShape::f64:
        return std::is_same_v<T, double>;
      case FieldShape::ptr:
        return std::is_pointer_v<T>;
      case FieldShape::record:
        return std::is_class_v<T> && sizeof(T) == recordDesc(kind.element).cppSize;
      case FieldShape::bytes:
      case FieldShape::values:
      case FieldShape::records:
        return false;
    }
    return false;
  }
}

}  // namespace record_detail

#define VESSA_RECORD(id, llvmName, cppRecord, extent)                                             \
  static_assert(RecordExtent::extent == RecordExtent::leading ||                                  \
                    (record_detail::describedRecord(RecordId::id).size == sizeof(::cppRecord) &&  \
                     record_detail::describedRecord(RecordId::id).align == alignof(::cppRecord)), \
                #cppRecord ": the description does not cover the whole record");
#define VESSA_FIELD(record, member, kind)                                                                           \
  static_assert(record_detail::kindFitsMember<decltype(record_cpp::record::member)>(VESSA_KIND_##kind),             \
                #record "." #member ": the kind does not fit the C++ member");                                      \
  static_assert(record_detail::describedOffset(FieldId::record##_##member) == offsetof(record_cpp::record, member), \
                #record "." #member ": the C++ member is not where the description puts it");
#include "runtime/codegen/vessa9_records.def"

#undef VESSA_KIND_i8
#undef VESSA_KIND_i16
#undef VESSA_KIND_i32
#undef VESSA_KIND_i64
#undef VESSA_KIND_f64
#undef VESSA_KIND_ptr
#undef VESSA_KIND_bytes
#undef VESSA_KIND_record
#undef VESSA_KIND_values
#undef VESSA_KIND_records
