// Accessor natives of data members, one pair per member index, made at
// compile time for the indices any real type uses and resolved by name
// beyond them.
#include "runtime/registry/vessa9_accessors.h"

#include <array>
#include <utility>

#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_link_epoch.h"
#include "runtime/value/vessa9_tag.h"

namespace {

constexpr uint32_t kPairs = 256;

protean* memberSlot(protean self, uint32_t index) {
  auto* o = as_object<any>(self);
  return reinterpret_cast<protean*>(reinterpret_cast<char*>(o) + o->type->data_members[index].offset);
}

// A setter's answer after a store into an object of a type whose links a
// native keeps records of, the store counted: out of line and reached by a
// jump, so that the setters of every other type save no registers for it.
[[gnu::noinline, gnu::cold]] void* countedStore(vessa_thread** slot, protean value) {
  vessa9_linksStored();
  return nativeReturn(slot, value);
}

// A setter's answer after storing value into self's member.
[[gnu::always_inline]] inline void* stored(vessa_thread** slot, protean self, protean value) {
  if (as_object<any>(self)->type->flags & type_flag_counted_links) [[unlikely]]
    return countedStore(slot, value);
  return nativeReturn(slot, value);
}

template <uint32_t I>
void* getMember(vessa_thread** slot) {
  return nativeReturn(slot, *memberSlot((*slot)->self, I));
}

template <uint32_t I>
void* setMember(vessa_thread** slot) {
  protean value = nativeArg(slot, 0);
  protean self = (*slot)->self;
  *memberSlot(self, I) = value;
  return stored(slot, self, value);
}

template <uint32_t... I>
constexpr std::array<AccessorPair, sizeof...(I)> makePairs(std::integer_sequence<uint32_t, I...>) {
  return {AccessorPair{&getMember<I>, &setMember<I>}...};
}

constexpr auto kPairTable = makePairs(std::make_integer_sequence<uint32_t, kPairs>());

// Beyond the table the member is found by the called name: 'x', x, 'x'= or x=.
uint32_t memberIndexByName(vessa_thread** slot) {
  const char16_t* called = (*slot)->call_tag->name;
  std::u16string name = called;
  if (!name.empty() && name.back() == u'=') name.pop_back();
  if (name.size() >= 2 && name.front() == u'\'' && name.back() == u'\'') name = name.substr(1, name.size() - 2);
  struct type* t = as_object<any>((*slot)->self)->type;
  const data_member* m = dataMemberNamed(t, prim_gettag(name.c_str()));
  return m ? static_cast<uint32_t>(m - t->data_members) : 0;
}

void* getMemberByName(vessa_thread** slot) {
  return nativeReturn(slot, *memberSlot((*slot)->self, memberIndexByName(slot)));
}

void* setMemberByName(vessa_thread** slot) {
  protean value = nativeArg(slot, 0);
  protean self = (*slot)->self;
  *memberSlot(self, memberIndexByName(slot)) = value;
  return stored(slot, self, value);
}

}  // namespace

AccessorPair vessa9_accessor_pair(uint32_t index) {
  return index < kPairs ? kPairTable[index] : AccessorPair{&getMemberByName, &setMemberByName};
}

uint32_t vessa9_accessor_offset(const struct type* t, vessa9_func entry, bool setter) {
  // A counted store also tells the type's native; the by-name pair beyond
  // the table finds its member at each call.
  if (setter && (t->flags & type_flag_counted_links)) return 0;
  for (uint32_t i = 0; i < t->data_member_count && i < kPairs; ++i)
    if ((setter ? kPairTable[i].setter : kPairTable[i].getter) == entry) return t->data_members[i].offset;
  return 0;
}
