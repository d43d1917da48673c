/* The C module interface of libvessa9_runtime: what a native module uses to
 * add tags, types and data sources and to work with script values. Compiles
 * as C and as C++. */
#ifndef VESSA9_CAPI_H
#define VESSA9_CAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t vessa_char16_t;
#else
#include <uchar.h>
typedef char16_t vessa_char16_t;
#endif

#define VESSA_CAPI __attribute__((visibility("default")))

/* Result codes: 0 is success and "yes"; anything else is a failure or "no". */
typedef int32_t osError;
#define VESSA_CAPI_OK 0
#define VESSA_CAPI_INVALID (-9956)
#define VESSA_CAPI_NO_MEMBER (-9948)
#define VESSA_CAPI_NO_REQUEST (-9939)
#define VESSA_CAPI_BAD_COLUMN (-10000)

/* Four-character codes, the first character in the most significant byte. */
#define VESSA_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))
#define VESSA_TYPE_TEXT VESSA_FOURCC('T', 'E', 'X', 'T')
#define VESSA_TYPE_LONG VESSA_FOURCC('l', 'o', 'n', 'g')
#define VESSA_TYPE_DOUB VESSA_FOURCC('d', 'o', 'u', 'b')
#define VESSA_TYPE_BOOL VESSA_FOURCC('b', 'o', 'o', 'l')
#define VESSA_TYPE_NULL VESSA_FOURCC('n', 'u', 'l', 'l')
#define VESSA_TYPE_BLOB VESSA_FOURCC('b', 'l', 'o', 'b')
#define VESSA_TYPE_ARRY VESSA_FOURCC('a', 'r', 'r', 'y')
#define VESSA_TYPE_PAIR VESSA_FOURCC('p', 'a', 'i', 'r')
#define VESSA_TYPE_CODE VESSA_FOURCC('c', 'o', 'd', 'e')
#define VESSA_TYPE_CUSTOM VESSA_FOURCC('Y', 'e', 'r', 's')

/* The request of one call: valid until the module function returns. */
typedef struct vessa_request_t_ vessa_request_t_;
/* A value handle: valid, and its value kept from the collector, until the
 * module function that received or made it returns. */
typedef struct vessa_type_t_ vessa_type_t_;

/* Text records. Each text present is followed by a NUL (a zero unit) that its
 * length does not count; data may share the name's buffer. Records filled
 * through a request belong to the request; the others to the module, which
 * frees them with vessa_freeValue / vessa_freeValueW. */
typedef struct vessa_value_t {
  char* name;
  uint32_t nameLength;
  char* data;
  uint32_t dataLength;
  uint32_t type;
} vessa_value_t;

typedef struct vessa_value_w_t {
  vessa_char16_t* name;
  uint32_t nameLength; /* in 16-bit units */
  vessa_char16_t* data;
  uint32_t dataLength;
  uint32_t type;
} vessa_value_w_t;

/* Data-source actions. */
typedef int32_t datasource_action_t;
enum {
  datasourceNothing = -1,
  datasourceInit = 0,
  datasourceTerm = 1,
  datasourceNames = 3,
  datasourceTableNames = 4,
  datasourceSearch = 5,
  datasourceAdd = 6,
  datasourceUpdate = 7,
  datasourceDelete = 8,
  datasourceInfo = 9,
  datasourceExecSQL = 10,
  datasourceRandom = 11,
  datasourceSchemaNames = 12,
  datasourceCloseConnection = 13,
  datasourceTickle = 14,
  datasourceDuplicate = 15,
  datasourceScripts = 16,
  datasourceImage = 17,
  datasourceFindAll = 18,
  datasourceMatchesName = 19,
  datasourcePrepareSQL = 20,
  datasourceUnprepareSQL = 21
};

/* Search operators, logical operators, protections and the forced row id
 * that asks for one random row: four-character codes. */
#define vcapi_datasourceOpEQ VESSA_FOURCC('=', ' ', ' ', ' ')
#define vcapi_datasourceOpNEQ VESSA_FOURCC('!', '=', ' ', ' ')
#define vcapi_datasourceOpGT VESSA_FOURCC('>', ' ', ' ', ' ')
#define vcapi_datasourceOpGTEQ VESSA_FOURCC('>', '=', ' ', ' ')
#define vcapi_datasourceOpLT VESSA_FOURCC('<', ' ', ' ', ' ')
#define vcapi_datasourceOpLTEQ VESSA_FOURCC('<', '=', ' ', ' ')
#define vcapi_datasourceOpBW VESSA_FOURCC('b', 'g', 'w', 't')
#define vcapi_datasourceOpEW VESSA_FOURCC('e', 'n', 'd', 's')
#define vcapi_datasourceOpCT VESSA_FOURCC('c', 'o', 'n', 't')
#define vcapi_datasourceOpNBW VESSA_FOURCC('!', 'b', 'g', 's')
#define vcapi_datasourceOpNEW VESSA_FOURCC('!', 'e', 'n', 'd')
#define vcapi_datasourceOpNCT VESSA_FOURCC('!', 'c', 't', 's')
#define vcapi_datasourceOpIN VESSA_FOURCC(' ', 'n', 'l', 't')
#define vcapi_datasourceOpNIN VESSA_FOURCC('!', 'n', 'l', 't')
#define vcapi_datasourceOpFT VESSA_FOURCC(' ', 'f', 't', 'x')
#define vcapi_datasourceOpRX VESSA_FOURCC(' ', 'r', 'x', 'p')
#define vcapi_datasourceOpNRX VESSA_FOURCC('!', 'r', 'x', 'p')
#define vcapi_datasourceOpNo VESSA_FOURCC('n', 'o', ' ', ' ')
#define vcapi_datasourceOpAny VESSA_FOURCC('a', 'n', 'y', ' ')
#define vcapi_datasourceOpAND VESSA_FOURCC('A', 'N', 'D', ' ')
#define vcapi_datasourceOpOR VESSA_FOURCC('O', 'R', ' ', ' ')
#define vcapi_datasourceOpNOT VESSA_FOURCC('N', 'O', 'T', ' ')
#define vcapi_datasourceProtectionNone VESSA_FOURCC('n', 'o', 'n', 'e')
#define vcapi_datasourceProtectionReadOnly VESSA_FOURCC('n', 'm', 'o', 'd')
/* Column types of a result set's descriptions (the value types above plus
 * dates). */
#define vcapi_datasourceTypeString VESSA_TYPE_TEXT
#define vcapi_datasourceTypeInteger VESSA_TYPE_LONG
#define vcapi_datasourceTypeBoolean VESSA_TYPE_BOOL
#define vcapi_datasourceTypeBlob VESSA_TYPE_BLOB
#define vcapi_datasourceTypeDecimal VESSA_TYPE_DOUB
#define vcapi_datasourceTypeDate VESSA_FOURCC('D', 'a', 't', 'e')
/* Sort orders of a sort column. */
enum { vcapi_datasourceSortAscending = 0, vcapi_datasourceSortDescending = 1, vcapi_datasourceSortCustom = 4 };

/* A tag or member function: action 1 for a call, 0 for a type module's
 * definition callback. */
typedef osError (*vessa_tag_func)(vessa_request_t_* request, int32_t action);
/* A data source: runs on a pooled native thread while the calling script
 * thread is parked; the value record is the runtime's and read-only. */
typedef osError (*vessa_ds_func)(vessa_request_t_* request, datasource_action_t action, const vessa_value_t* value);
typedef void (*vessa_ptr_finalizer)(void* pointer);
typedef void (*vessa_ds_release)(void* userData);
/* What a module exports; the runtime calls it once after loading it. */
typedef void (*vessa_module_entry)(void);

/* ---- text records, logging, paths */
VESSA_CAPI osError vessa_allocValue(vessa_value_t* value, const char* name, uint32_t nameLength, const char* data,
                                    uint32_t dataLength, uint32_t type);
VESSA_CAPI osError vessa_allocValueW(vessa_value_w_t* value, const vessa_char16_t* name, uint32_t nameLength,
                                     const vessa_char16_t* data, uint32_t dataLength, uint32_t type);
VESSA_CAPI osError vessa_allocValueConv(vessa_value_t* value, const vessa_char16_t* name, uint32_t nameLength,
                                        const char* nameCharset, const vessa_char16_t* data, uint32_t dataLength,
                                        const char* dataCharset, uint32_t type);
VESSA_CAPI osError vessa_freeValue(vessa_value_t* value);
VESSA_CAPI osError vessa_freeValueW(vessa_value_w_t* value);
VESSA_CAPI osError vessa_log(int32_t level, const char* format, ...);
VESSA_CAPI int32_t vessa_isFullInternalPath(const char* path);
/* The path functions copy the path unchanged into out: at most 1024
 * characters and a NUL, so out must hold 1025 bytes. They answer out. */
VESSA_CAPI char* vessa_getPlatformSpecificPath(const char* path, char* out);
VESSA_CAPI char* vessa_getInternalPath(const char* path, char* out);
VESSA_CAPI char* vessa_internalToFullPlatformPath(vessa_request_t_* request, const char* path, char* out);
VESSA_CAPI char* vessa_resolveIncludePath(vessa_request_t_* request, const char* path, char* out);
VESSA_CAPI char* vessa_resolvePath(vessa_request_t_* request, const char* path, char* out);
VESSA_CAPI char* vessa_fullyQualifyPath(vessa_request_t_* request, const char* path, char* out);

/* ---- values: tests and reading */
VESSA_CAPI osError vessa_typeIsA(vessa_request_t_* request, vessa_type_t_* handle, uint32_t code);
VESSA_CAPI osError vessa_typeIsA2W(vessa_request_t_* request, vessa_type_t_* handle, const vessa_char16_t* typeName);
VESSA_CAPI osError vessa_typeIsA2(vessa_request_t_* request, vessa_type_t_* handle, const char* typeName);
VESSA_CAPI osError vessa_typeIsA3(vessa_request_t_* request, vessa_type_t_* handle);
VESSA_CAPI osError vessa_typeGetInteger(vessa_request_t_* request, vessa_type_t_* handle, int64_t* out);
VESSA_CAPI osError vessa_typeGetDecimal(vessa_request_t_* request, vessa_type_t_* handle, double* out);
VESSA_CAPI osError vessa_typeGetBoolean(vessa_request_t_* request, vessa_type_t_* handle, uint8_t* out);
VESSA_CAPI osError vessa_typeGetString(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_t* value);
VESSA_CAPI osError vessa_typeGetStringW(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_w_t* value);
VESSA_CAPI osError vessa_typeGetName(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_t* value);
VESSA_CAPI osError vessa_typeGetNameW(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_w_t* value);
VESSA_CAPI osError vessa_typeGetDataMemberW(vessa_request_t_* request, vessa_type_t_* instance,
                                            const vessa_char16_t* name, vessa_type_t_** out);
VESSA_CAPI osError vessa_typeGetDataMember(vessa_request_t_* request, vessa_type_t_* instance, const char* name,
                                           vessa_type_t_** out);
VESSA_CAPI osError vessa_pairGetFirst(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** out);
VESSA_CAPI osError vessa_pairGetSecond(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** out);
VESSA_CAPI osError vessa_pairSetFirst(vessa_request_t_* request, vessa_type_t_* pair, vessa_type_t_* value);
VESSA_CAPI osError vessa_pairSetSecond(vessa_request_t_* request, vessa_type_t_* pair, vessa_type_t_* value);
VESSA_CAPI osError vessa_arrayGetSize(vessa_request_t_* request, vessa_type_t_* handle, int32_t* out);
VESSA_CAPI osError vessa_arrayGetElement(vessa_request_t_* request, vessa_type_t_* handle, int32_t index,
                                         vessa_type_t_** out);
VESSA_CAPI osError vessa_arraySetElement(vessa_request_t_* request, vessa_type_t_* array, int32_t index,
                                         vessa_type_t_* value);

VESSA_CAPI osError vessa_typeGetStringConv(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_t* value,
                                           const char* charset);
VESSA_CAPI osError vessa_typeGetTrait(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** out);
/* C pointers kept in opaque data members; the finalizer releases the
 * pointer when the opaque holding it is collected. */
VESSA_CAPI osError vessa_getPtrMemberW(vessa_request_t_* request, vessa_type_t_* instance, const vessa_char16_t* name,
                                       void** out);
VESSA_CAPI osError vessa_getPtrMember(vessa_request_t_* request, vessa_type_t_* instance, const char* name, void** out);
VESSA_CAPI osError vessa_setPtrMemberW(vessa_request_t_* request, vessa_type_t_* instance, const vessa_char16_t* name,
                                       void* pointer, vessa_ptr_finalizer finalizer);
VESSA_CAPI osError vessa_setPtrMember(vessa_request_t_* request, vessa_type_t_* instance, const char* name,
                                      void* pointer, vessa_ptr_finalizer finalizer);
VESSA_CAPI void vcapi_custom_finalizer(void* object, void (*finalizer)(vessa_type_t_* handle));

/* ---- values: making and changing */
VESSA_CAPI osError vessa_typeAllocFromProto(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** out);
VESSA_CAPI osError vessa_typeAllocW(vessa_request_t_* request, const vessa_char16_t* typeName, void* first,
                                    void* second, vessa_type_t_** out);
VESSA_CAPI osError vessa_typeAlloc(vessa_request_t_* request, const char* typeName, void* first, void* second,
                                   vessa_type_t_** out);
VESSA_CAPI osError vessa_typeAllocString(vessa_request_t_* request, vessa_type_t_** out, const char* text,
                                         uint32_t length);
VESSA_CAPI osError vessa_typeAllocStringW(vessa_request_t_* request, vessa_type_t_** out, const vessa_char16_t* text,
                                          uint32_t length);
VESSA_CAPI osError vessa_typeAllocStringConv(vessa_request_t_* request, vessa_type_t_** out, const char* text,
                                             uint32_t length, const char* charset);
VESSA_CAPI osError vessa_typeAllocInteger(vessa_request_t_* request, vessa_type_t_** out, int64_t number);
/* An unsigned 64-bit number, as an unsigned BIGINT column holds: one past
 * the signed range makes a big integer rather than a negative one. */
VESSA_CAPI osError vessa_typeAllocUnsignedInteger(vessa_request_t_* request, vessa_type_t_** out, uint64_t number);
VESSA_CAPI osError vessa_typeAllocDecimal(vessa_request_t_* request, vessa_type_t_** out, double number);
VESSA_CAPI osError vessa_typeAllocDecimal2(vessa_request_t_* request, vessa_type_t_** out, double number);
VESSA_CAPI osError vessa_typeAllocBoolean(vessa_request_t_* request, vessa_type_t_** out, uint8_t flag);
VESSA_CAPI osError vessa_typeAllocNull(vessa_request_t_* request, vessa_type_t_** out);
VESSA_CAPI osError vessa_typeAllocArray(vessa_request_t_* request, vessa_type_t_** out, int32_t count,
                                        vessa_type_t_** handles);
VESSA_CAPI osError vessa_typeAllocPair(vessa_request_t_* request, vessa_type_t_** out, vessa_type_t_* first,
                                       vessa_type_t_* second);
VESSA_CAPI osError vessa_typeAllocReference(vessa_request_t_* request, vessa_type_t_** out, vessa_type_t_* handle);
VESSA_CAPI osError vessa_typeSetString(vessa_request_t_* request, vessa_type_t_* handle, const char* text,
                                       uint32_t length);
VESSA_CAPI osError vessa_typeSetStringW(vessa_request_t_* request, vessa_type_t_* handle, const vessa_char16_t* text,
                                        uint32_t length);
VESSA_CAPI osError vessa_typeAppendStringW(vessa_request_t_* request, vessa_type_t_* handle, const vessa_char16_t* text,
                                           uint32_t length);
VESSA_CAPI osError vessa_setVariableW(vessa_request_t_* request, const vessa_char16_t* name,
                                      const vessa_char16_t* value);
VESSA_CAPI osError vessa_setVariable(vessa_request_t_* request, const char* name, const char* value);

/* ---- registration (from registerVessaModule, on the loading thread) */
VESSA_CAPI osError vessa_registerTagModuleW(const vessa_char16_t* nameSpace, const vessa_char16_t* name,
                                            vessa_tag_func fn, int32_t flags, const vessa_char16_t* description);
VESSA_CAPI osError vessa_registerTagModule(const char* nameSpace, const char* name, vessa_tag_func fn, int32_t flags,
                                           const char* description);
VESSA_CAPI osError vessa_registerTypeModuleW(const vessa_char16_t* nameSpace, const vessa_char16_t* name,
                                             vessa_tag_func init, int32_t flags, const vessa_char16_t* description,
                                             void* extra);
VESSA_CAPI osError vessa_registerTypeModule(const char* nameSpace, const char* name, vessa_tag_func init, int32_t flags,
                                            const char* description, void* extra);
VESSA_CAPI osError vessa_registerConstantW(const vessa_char16_t* name, vessa_type_t_* value);
VESSA_CAPI osError vessa_registerConstant(const char* name, vessa_type_t_* value);
VESSA_CAPI osError vessa_registerConstant2W(const vessa_char16_t* nameSpace, const vessa_char16_t* name,
                                            vessa_type_t_* value);
VESSA_CAPI osError vessa_registerConstant2(const char* nameSpace, const char* name, vessa_type_t_* value);
/* Only inside a type module's definition callback. */
VESSA_CAPI osError vessa_typeAllocCustomW(vessa_request_t_* request, vessa_type_t_** out, const vessa_char16_t* name);
VESSA_CAPI osError vessa_typeAllocCustom(vessa_request_t_* request, vessa_type_t_** out, const char* name);
VESSA_CAPI osError vessa_typeAddMemberW(vessa_request_t_* request, vessa_type_t_* type, const vessa_char16_t* name,
                                        vessa_type_t_* member);
VESSA_CAPI osError vessa_typeAddTagMemberW(vessa_request_t_* request, vessa_type_t_* type, const vessa_char16_t* name,
                                           vessa_type_t_* member);
VESSA_CAPI osError vessa_typeAddMember(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                       vessa_type_t_* member);
VESSA_CAPI osError vessa_typeAddTagMember(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                          vessa_type_t_* member);
VESSA_CAPI osError vessa_typeAddTagMember2W(vessa_request_t_* request, vessa_type_t_* type, const vessa_char16_t* name,
                                            vessa_tag_func fn);
VESSA_CAPI osError vessa_typeAddTagMember2(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                           vessa_tag_func fn);
VESSA_CAPI osError vessa_typeAddDataMemberW(vessa_request_t_* request, vessa_type_t_* type, const vessa_char16_t* name,
                                            vessa_type_t_* defaultValue);
VESSA_CAPI osError vessa_typeAddDataMember(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                           vessa_type_t_* defaultValue);
/* A C tag value (a signature made outside the pools); any request. */
VESSA_CAPI osError vessa_typeAllocTag(vessa_request_t_* request, vessa_type_t_** out, vessa_tag_func fn);
/* A tag value whose implementation is script source compiled now: the
 * length bytes (UTF-8, ending at a NUL byte if one comes first) as a method
 * body. Any request; VESSA_CAPI_INVALID when the source does not compile. */
VESSA_CAPI osError vessa_typeAllocTagFromSource(vessa_request_t_* request, vessa_type_t_** out, const char* source,
                                                uint32_t length);

/* ---- inside a tag call */
VESSA_CAPI osError vessa_getTagSelf(vessa_request_t_* request, vessa_type_t_** out);
VESSA_CAPI osError vessa_getTagParamCount(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_getTagParam2(vessa_request_t_* request, int32_t index, vessa_type_t_** out);
VESSA_CAPI osError vessa_getTagParam(vessa_request_t_* request, int32_t index, vessa_value_t* value);
VESSA_CAPI osError vessa_getTagParamW(vessa_request_t_* request, int32_t index, vessa_value_w_t* value);
VESSA_CAPI osError vessa_findTagParam2W(vessa_request_t_* request, const vessa_char16_t* name, vessa_type_t_** out);
VESSA_CAPI osError vessa_findTagParam2(vessa_request_t_* request, const char* name, vessa_type_t_** out);
VESSA_CAPI osError vessa_findTagParamW(vessa_request_t_* request, const vessa_char16_t* name, vessa_value_w_t* value);
VESSA_CAPI osError vessa_findTagParam(vessa_request_t_* request, const char* name, vessa_value_t* value);
VESSA_CAPI osError vessa_tagParamIsDefinedW(vessa_request_t_* request, const vessa_char16_t* name);
VESSA_CAPI osError vessa_tagParamIsDefined(vessa_request_t_* request, const char* name);
VESSA_CAPI osError vessa_getTagName(vessa_request_t_* request, vessa_value_t* value);
VESSA_CAPI osError vessa_getTagNameW(vessa_request_t_* request, vessa_value_w_t* value);
VESSA_CAPI osError vessa_returnTagValue(vessa_request_t_* request, vessa_type_t_* handle);
VESSA_CAPI osError vessa_returnTagValueString(vessa_request_t_* request, const char* text, uint32_t length);
VESSA_CAPI osError vessa_returnTagValueStringW(vessa_request_t_* request, const vessa_char16_t* text, uint32_t length);
VESSA_CAPI osError vessa_returnTagValueInteger(vessa_request_t_* request, int64_t number);
VESSA_CAPI osError vessa_returnTagValueBoolean(vessa_request_t_* request, int32_t flag);
VESSA_CAPI osError vessa_returnTagValueDecimal(vessa_request_t_* request, double number);
VESSA_CAPI osError vessa_returnTagValueBytes(vessa_request_t_* request, const void* bytes, uint32_t length);
VESSA_CAPI osError vessa_setResultMessageW(vessa_request_t_* request, const vessa_char16_t* text);
VESSA_CAPI osError vessa_setResultMessage(vessa_request_t_* request, const char* text);

/* ---- data sources */
VESSA_CAPI osError vessa_registerDSModule2W(const vessa_char16_t* name, vessa_ds_func fn, int32_t flags, void* userData,
                                            vessa_ds_release release);
VESSA_CAPI osError vessa_registerDSModuleW(const vessa_char16_t* name, vessa_ds_func fn, int32_t flags);
VESSA_CAPI osError vessa_registerDSModule2(const char* name, vessa_ds_func fn, int32_t flags, void* userData,
                                           vessa_ds_release release);
VESSA_CAPI osError vessa_registerDSModule(const char* name, vessa_ds_func fn, int32_t flags);
/* The connection and prepared-statement words are 64 bits wide, so a module
 * can keep a pointer in them. */
VESSA_CAPI osError vessa_getDSUserData(vessa_request_t_* request, void** out);
VESSA_CAPI osError vessa_getDSConnection(vessa_request_t_* request, int64_t* out);
VESSA_CAPI osError vessa_setDSConnection(vessa_request_t_* request, int64_t word);
VESSA_CAPI osError vessa_getDSPreparedPtr(vessa_request_t_* request, int64_t* out);
VESSA_CAPI osError vessa_setDSPreparedPtr(vessa_request_t_* request, int64_t word);
VESSA_CAPI osError vessa_getMaxRows(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_getSkipRows(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_getTableName(vessa_request_t_* request, vessa_value_t* value);
VESSA_CAPI osError vessa_getDataSourceModuleName(vessa_request_t_* request, vessa_value_t* value);
VESSA_CAPI osError vessa_setActionStatement(vessa_request_t_* request, const char* text);
VESSA_CAPI osError vessa_addDataSourceResult(vessa_request_t_* request, const char* text);
VESSA_CAPI osError vessa_addDataSourceResultUTF8(vessa_request_t_* request, const char* text);
VESSA_CAPI osError vessa_addResultSet(vessa_request_t_* request);
VESSA_CAPI osError vessa_setNumRowsFound(vessa_request_t_* request, int32_t count);
VESSA_CAPI osError vessa_addColumnInfo(vessa_request_t_* request, const char* name, int32_t nullable, uint32_t type,
                                       uint32_t protection);
VESSA_CAPI osError vessa_addResultRow(vessa_request_t_* request, const char** fields, const uint32_t* lengths,
                                      int32_t count);
VESSA_CAPI osError vessa_addColumnInfo2(vessa_request_t_* request, const char* name, int32_t nullable, uint32_t type,
                                        uint32_t protection, const char** values, int32_t count);
VESSA_CAPI osError vessa_addResultRow2(vessa_request_t_* request, vessa_type_t_** handles, int32_t count);
/* Columns: an input or key column is [name, operator code, value]; value
 * types are reported as 'TEXT', 'blob', 'long', 'doub' or 'null'. */
VESSA_CAPI osError vessa_getInputColumn2(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                         uint32_t* valueType);
VESSA_CAPI osError vessa_getInputColumn(vessa_request_t_* request, int32_t index, vessa_value_t* value);
VESSA_CAPI osError vessa_getInputColumn3(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                         vessa_type_t_** handle);
VESSA_CAPI osError vessa_getPrimaryKeyColumn2(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                              uint32_t* valueType);
VESSA_CAPI osError vessa_getPrimaryKeyColumn3(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                              vessa_type_t_** handle);
VESSA_CAPI osError vessa_getPrimaryKeyColumn(vessa_request_t_* request, vessa_value_t* value);
VESSA_CAPI osError vessa_getReturnColumn(vessa_request_t_* request, int32_t index, vessa_value_t* value);
VESSA_CAPI osError vessa_getSortColumn(vessa_request_t_* request, int32_t index, vessa_value_t* value);
VESSA_CAPI osError vessa_findInputColumnW(vessa_request_t_* request, const vessa_char16_t* name, vessa_value_t* value);
VESSA_CAPI osError vessa_findInputColumn(vessa_request_t_* request, const char* name, vessa_value_t* value);
VESSA_CAPI osError vessa_getInputColumnCount(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_getPrimaryKeyColumnCount(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_getSortColumnCount(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_getReturnColumnCount(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_getIsStatementOnly(vessa_request_t_* request, uint8_t* out);
VESSA_CAPI osError vessa_getLogicalOp(vessa_request_t_* request, uint32_t* out);
VESSA_CAPI osError vessa_getDataHostIsDynamic(vessa_request_t_* request, uint8_t* out);
VESSA_CAPI osError vessa_getDataHostID(vessa_request_t_* request, int32_t* out);
VESSA_CAPI osError vessa_setRowID(vessa_request_t_* request, int32_t id);
VESSA_CAPI osError vessa_getRowID(vessa_request_t_* request, int32_t* out);
/* The row id whole, as a database's 64-bit row ids come: the two above
 * keep only its low 32 bits. The getter writes 0 when the forced row id
 * holds no integer, and the nearest bound for one past 64 bits. */
VESSA_CAPI osError vessa_setRowID64(vessa_request_t_* request, int64_t id);
VESSA_CAPI osError vessa_getRowID64(vessa_request_t_* request, int64_t* out);
/* An unsigned 64-bit row id, as an unsigned BIGINT AUTO_INCREMENT column
 * gives: one past the signed range is stored as a big integer rather than
 * a negative one. */
VESSA_CAPI osError vessa_setRowIDUnsigned64(vessa_request_t_* request, uint64_t id);
VESSA_CAPI osError vessa_getSchemaName(vessa_request_t_* request, vessa_value_t* value);
VESSA_CAPI osError vessa_getTableEncoding(vessa_request_t_* request, vessa_value_t* value);
VESSA_CAPI osError vessa_getDataHostExtra(vessa_request_t_* request, vessa_value_t* value);
VESSA_CAPI osError vessa_getDataHost(vessa_request_t_* request, vessa_value_t* host, vessa_value_t* auth);
VESSA_CAPI osError vessa_getDataHost2(vessa_request_t_* request, vessa_value_t* host, vessa_value_t* schema,
                                      vessa_value_t* auth);
VESSA_CAPI osError vessa_getDataSourceName(vessa_request_t_* request, vessa_value_t* value, uint8_t* flag,
                                           vessa_value_t* auth);
VESSA_CAPI osError vessa_setActionStatementW(vessa_request_t_* request, const vessa_char16_t* text);

#ifdef __cplusplus
}
#endif

#endif
