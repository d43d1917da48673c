// Construction, copying and destruction of data-source request records.
#include "runtime/modules/vessa9_dsinfo.h"

#include <cstdlib>
#include <cstring>

// Duplicates the encoding text because the destructor frees it: sharing the pointer would free it
// twice. A null encoding stays null.
dsinfo::columninfo_t::columninfo_t(const columninfo_t& other)
    : name(other.name),
      encoding(other.encoding ? strdup(other.encoding) : nullptr),
      type(other.type),
      protection(other.protection),
      nullable(other.nullable),
      allowed(other.allowed) {}

dsinfo::columninfo_t::~columninfo_t() { std::free(encoding); }
