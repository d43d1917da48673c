/* A C module for the interface's tests: a few tags, a type and a data
 * source, written only against the public header. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "runtime/public/vessa9_capi.h"

/* capitest_keyword(-name=value): answers "name=value" built from the pair
 * the module receives. */
static osError keywordTag(vessa_request_t_* r, int32_t action) {
  (void)action;
  vessa_type_t_ *param, *first, *second;
  vessa_value_t name;
  int64_t number = 0;
  char text[256];
  /* vessa_typeIsA answers zero for a match, so a nonzero answer here means that the parameter is
     not a pair. */
  if (vessa_getTagParam2(r, 0, &param) || vessa_typeIsA(r, param, VESSA_TYPE_PAIR)) return -1;
  if (vessa_pairGetFirst(r, param, &first) || vessa_pairGetSecond(r, param, &second)) return -2;
  if (vessa_typeGetString(r, first, &name) || vessa_typeIsA(r, second, VESSA_TYPE_LONG)) return -3;
  vessa_typeGetInteger(r, second, &number);
  /* A result over 255 characters is cut to fit text, and the strlen below measures the cut form. */
  snprintf(text, sizeof text, "%s=%lld", name.name, (long long)number);
  return vessa_returnTagValueString(r, text, (uint32_t)strlen(text));
}

static osError bigTag(vessa_request_t_* r, int32_t action) {
  (void)action;
  /* The cast comes before the shift because 1 << 60 would overflow an int; the value is
     1152921504606846976. */
  return vessa_returnTagValueInteger(r, (int64_t)1 << 60);
}

/* capitest_fromsource(text): the tag value compiled from the text, or the
 * code the compilation answered as an integer. */
static osError fromSourceTag(vessa_request_t_* r, int32_t action) {
  (void)action;
  vessa_value_t text;
  vessa_type_t_* compiled;
  if (vessa_getTagParam(r, 0, &text)) return -1;
  osError code = vessa_typeAllocTagFromSource(r, &compiled, text.name, text.nameLength);
  /* The code becomes the tag's value, so the call itself succeeds; compiled is used only when the
     code is zero. */
  if (code) return vessa_returnTagValueInteger(r, code);
  return vessa_returnTagValue(r, compiled);
}

static osError failTag(vessa_request_t_* r, int32_t action) {
  (void)action;
  vessa_setResultMessage(r, "first ");
  vessa_setResultMessage(r, "second");
  /* The call ends with this code instead of a tag value, after both messages were set. */
  return 77;
}

/* Converts one value to C and back into a new value. */
static osError roundTrip(vessa_request_t_* r, vessa_type_t_* in, vessa_type_t_** out) {
  /* Each test answers zero for its type, and the first match decides. Scalars pass through a C
     variable, while pairs and arrays call roundTrip on their parts and build a new container from
     the results. */
  if (!vessa_typeIsA(r, in, VESSA_TYPE_LONG)) {
    int64_t n;
    vessa_typeGetInteger(r, in, &n);
    return vessa_typeAllocInteger(r, out, n);
  }
  if (!vessa_typeIsA(r, in, VESSA_TYPE_DOUB)) {
    double d;
    vessa_typeGetDecimal(r, in, &d);
    return vessa_typeAllocDecimal(r, out, d);
  }
  if (!vessa_typeIsA(r, in, VESSA_TYPE_BOOL)) {
    uint8_t b;
    vessa_typeGetBoolean(r, in, &b);
    return vessa_typeAllocBoolean(r, out, b);
  }
  if (!vessa_typeIsA(r, in, VESSA_TYPE_NULL)) return vessa_typeAllocNull(r, out);
  if (!vessa_typeIsA(r, in, VESSA_TYPE_TEXT)) {
    vessa_value_t v;
    vessa_typeGetString(r, in, &v);
    /* The length goes along with the pointer, so the copy does not depend on where a zero byte
       stands. */
    return vessa_typeAllocString(r, out, v.name, v.nameLength);
  }
  if (!vessa_typeIsA(r, in, VESSA_TYPE_BLOB)) {
    vessa_value_t v;
    vessa_typeGetString(r, in, &v);
    /* The blob is read with the same getter as text; the encoding name "binary" sets the way back
       apart. */
    return vessa_typeAllocStringConv(r, out, v.name, v.nameLength, "binary");
  }
  if (!vessa_typeIsA(r, in, VESSA_TYPE_PAIR)) {
    vessa_type_t_ *a, *b, *ca, *cb;
    vessa_pairGetFirst(r, in, &a);
    vessa_pairGetSecond(r, in, &b);
    /* Both halves must be rebuilt before the new pair is made, and a failure at any depth comes
       out as -1. */
    if (roundTrip(r, a, &ca) || roundTrip(r, b, &cb)) return -1;
    return vessa_typeAllocPair(r, out, ca, cb);
  }
  if (!vessa_typeIsA(r, in, VESSA_TYPE_ARRY)) {
    int32_t size = 0;
    vessa_type_t_* elements[16];
    vessa_arrayGetSize(r, in, &size);
    /* This must come before the loop, which writes into 16 slots: an array of 16 passes, one of 17
       answers -1. */
    if (size > 16) return -1;
    for (int32_t i = 0; i < size; ++i) {
      vessa_type_t_* e;
      vessa_arrayGetElement(r, in, i, &e);
      if (roundTrip(r, e, &elements[i])) return -1;
    }
    return vessa_typeAllocArray(r, out, size, elements);
  }
  /* A value of a type not tested above fails instead of being passed on unconverted. */
  return -1;
}

/* capitest_roundtrip(values...): a staticarray of the values, each rebuilt
 * from its C form. */
static osError roundTripTag(vessa_request_t_* r, int32_t action) {
  (void)action;
  int32_t count = 0;
  vessa_type_t_* results[16];
  vessa_getTagParamCount(r, &count);
  /* The limit matches the slots of results, so it is checked before the first one is written. */
  if (count > 16) return -1;
  for (int32_t i = 0; i < count; ++i) {
    vessa_type_t_* in;
    vessa_getTagParam2(r, i, &in);
    /* A value that cannot be rebuilt answers -5, which tells it from the -1 for too many
       parameters. */
    if (roundTrip(r, in, &results[i])) return -5;
  }
  vessa_type_t_* array;
  vessa_typeAllocArray(r, &array, count, results);
  return vessa_returnTagValue(r, array);
}

/* The type capitest_counter: data members count (0) and label ("x");
 * next answers count + 1, label answers the label. */
static osError counterOnCreate(vessa_request_t_* r, int32_t action) {
  (void)r;
  (void)action;
  /* Nothing to set up here, since counterDefine gives both data members their starting values. */
  return 0;
}

static osError counterNext(vessa_request_t_* r, int32_t action) {
  (void)action;
  vessa_type_t_ *self, *count;
  int64_t n = 0;
  /* The call can succeed and still leave no self, so both are checked before a member is read. */
  if (vessa_getTagSelf(r, &self) || !self) return -1;
  if (vessa_typeGetDataMember(r, self, "count", &count)) return -2;
  vessa_typeGetInteger(r, count, &n);
  /* The sum is not stored back: with count at 0, next answers 1 however often it is called. */
  return vessa_returnTagValueInteger(r, n + 1);
}

static osError counterLabel(vessa_request_t_* r, int32_t action) {
  (void)action;
  vessa_type_t_ *self, *label;
  if (vessa_getTagSelf(r, &self) || vessa_typeGetDataMember(r, self, "label", &label)) return -1;
  return vessa_returnTagValue(r, label);
}

static osError counterDefine(vessa_request_t_* r, int32_t action) {
  (void)action;
  vessa_type_t_ *type, *zero, *x;
  /* The type has to exist first, since the tags and data members below are attached to it. */
  vessa_typeAllocCustom(r, &type, "capitest_counter");
  vessa_typeAddTagMember2(r, type, "oncreate", counterOnCreate);
  vessa_typeAddTagMember2(r, type, "next", counterNext);
  /* The name label is used twice, for this tag and for the data member that counterLabel reads. */
  vessa_typeAddTagMember2(r, type, "label", counterLabel);
  vessa_typeAllocInteger(r, &zero, 0);
  vessa_typeAllocString(r, &x, "x", 1);
  vessa_typeAddDataMember(r, type, "count", zero);
  vessa_typeAddDataMember(r, type, "label", x);
  return 0;
}

/* The data source capitest_ds. Tickle blocks until the test releases it,
 * so that a test can hold requests outstanding. */
static pthread_mutex_t gateLock = PTHREAD_MUTEX_INITIALIZER;
/* Waiters sleep on this until gateOpen may have changed; gateLock guards both gateOpen and
   blockedCount. */
static pthread_cond_t gateChanged = PTHREAD_COND_INITIALIZER;
/* Starts open, so a tickle passes straight through unless a test has closed the gate. */
static int gateOpen = 1;
static int blockedCount = 0;

void capitest_set_gate(int open) {
  pthread_mutex_lock(&gateLock);
  gateOpen = open;
  /* Several requests may be waiting, so all are woken; each tests gateOpen again before it goes
     on. */
  pthread_cond_broadcast(&gateChanged);
  pthread_mutex_unlock(&gateLock);
}

/* The count is copied under the lock and may be out of date once returned, so a test waiting for a
   certain number has to ask again. */
int capitest_blocked_count(void) {
  pthread_mutex_lock(&gateLock);
  int n = blockedCount;
  pthread_mutex_unlock(&gateLock);
  return n;
}

/* Search compares the address of this array, not its text, to tell whether the registered pointer
   came back. */
static char userData[] = "capitest user data";

/* One callback serves every data source registered below, and the action picks the branch. Actions
   without a branch succeed and do nothing. */
static osError dataSource(vessa_request_t_* r, datasource_action_t action, const vessa_value_t* value) {
  void* data = NULL;
  switch (action) {
    case datasourceNames:
      vessa_addDataSourceResult(r, "alpha");
      /* The two escapes are the UTF-8 bytes of one accented letter; the second ends at the t,
         which is no hex digit. */
      vessa_addDataSourceResultUTF8(r, "b\xC3\xA9ta");
      return 0;
    case datasourceSearch: {
      vessa_value_t table;
      if (vessa_getTableName(r, &table)) return -1;
      vessa_getDSUserData(r, &data);
      vessa_setActionStatement(r, data == userData ? "with user data" : "without user data");
      vessa_addColumnInfo(r, "id", 0, VESSA_TYPE_LONG, VESSA_FOURCC('n', 'o', 'n', 'e'));
      vessa_addColumnInfo(r, "name", 1, VESSA_TYPE_TEXT, VESSA_FOURCC('n', 'm', 'o', 'd'));
      /* The fields follow the order of the columns added above: 42 for id, the request's table
         name for name. */
      const char* fields[2] = {"42", table.name};
      uint32_t lengths[2] = {2, table.nameLength};
      vessa_setNumRowsFound(r, 1);
      return vessa_addResultRow(r, fields, lengths, 2);
    }
    case datasourceExecSQL:
      if (value->data) vessa_setActionStatement(r, value->data);
      /* A statement without a name answers error 5, even when its data was set as the action
         statement above. */
      return value->name ? 0 : 5;
    case datasourceTickle:
      pthread_mutex_lock(&gateLock);
      /* Counted before the wait, which gives up the lock while it sleeps, so a test can read the
         count and open the gate. With the gate open, the count rises and falls under one hold of
         the lock and nobody sees it. */
      ++blockedCount;
      while (!gateOpen) pthread_cond_wait(&gateChanged, &gateLock);
      --blockedCount;
      pthread_mutex_unlock(&gateLock);
      return 0;
    case datasourceInfo: {
      /* Reports what the readers give as the statement:
       * name/operator/data/kind per input column, then the maximum rows and
       * the result of finding -DISTINCT. */
      char report[1024] = "";
      int32_t count = 0, maxRows = 0;
      vessa_getInputColumnCount(r, &count);
      for (int32_t i = 0; i < count; ++i) {
        vessa_value_t column;
        uint32_t kind = 0;
        char line[160];
        /* A column that fails is reported in its place, and the loop goes on to the next; column
           is read only on success. */
        osError e = vessa_getInputColumn2(r, i, &column, &kind);
        if (e)
          snprintf(line, sizeof line, "error %d;", e);
        else
          snprintf(line, sizeof line, "%s/%08x/%s/%08x;", column.name, column.type,
                   column.data ? column.data : "<none>", kind);
        /* The bound is the space left less the terminating zero, 1023 characters for an empty
           report, so a long report is cut and never overruns. */
        strncat(report, line, sizeof report - strlen(report) - 1);
      }
      vessa_value_t found;
      vessa_getMaxRows(r, &maxRows);
      /* Only the result code goes into the report; found itself is not read. */
      osError e = vessa_findInputColumn(r, "-DISTINCT", &found);
      char tail[64];
      snprintf(tail, sizeof tail, "max %d find %d", maxRows, e);
      strncat(report, tail, sizeof report - strlen(report) - 1);
      return vessa_setActionStatement(r, report);
    }
    case datasourceDelete:
      vessa_setResultMessage(r, "cannot delete");
      return -42;
    default:
      return 0;
  }
}

#ifdef CAPITEST_NAME
/* A copy built under a name of its own (the module loader's tests load
 * several into one process): capitest_loaded_NAME answers how often this
 * copy's entry has run, and the copy adds the data source capitest_NAME_ds. */
static int64_t registrations = 0;

/* The counter is static, so each loaded copy of the module answers its own number. */
static osError loadedTag(vessa_request_t_* r, int32_t action) {
  (void)action;
  return vessa_returnTagValueInteger(r, registrations);
}
#endif

void registerVessaModule(void) {
  vessa_registerTagModule("capitest", "keyword", keywordTag, 0, NULL);
  vessa_registerTagModule("capitest_", "big", bigTag, 1026, NULL);
  vessa_registerTagModule("capitest_", "fromsource", fromSourceTag, 1026, NULL);
  vessa_registerTagModule(NULL, "capitest_fail", failTag, 0, NULL);
  vessa_registerTagModule("capitest", "roundtrip", roundTripTag, 0, NULL);
  vessa_registerTypeModule("capitest", "counter", counterDefine, 0, NULL, NULL);
  /* The same callback is registered with user data here and without it below, which gives the
     search branch both of its answers. */
  vessa_registerDSModule2("capitest_ds", dataSource, 0, userData, NULL);
  vessa_registerDSModule("capitest_plain_ds", dataSource, 0);
#ifdef CAPITEST_NAME
  ++registrations;
  /* The name is joined by the compiler, so CAPITEST_NAME must be a string literal: "a" gives
     capitest_loaded_a and capitest_a_ds. */
  vessa_registerTagModule(NULL, "capitest_loaded_" CAPITEST_NAME, loadedTag, 0, NULL);
  vessa_registerDSModule("capitest_" CAPITEST_NAME "_ds", dataSource, 0);
#endif
}
