// The holds on the compiled versions of pages. A version whose code may be
// released gives it back when its last hold goes: by then the cache serves a
// newer one and no request runs it, and its compilation made nothing that
// outlives a run. Every replaced version's sourcefile stays reachable, a
// released one's with no entry, so that a script that kept it invokes
// nothing.
#include "runtime/web/web_page_code.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/codegen/vessa9_source_compiler.h"

struct PageCode {
  sourcefile* source;
  void* releasable;
  size_t holds;
};

namespace {

struct Holds {
  std::mutex lock;
  // Per script thread, the versions its running pages hold, latest last.
  std::unordered_map<const vessa_thread*, std::vector<PageCode*>> threads;
  size_t releasable = 0;
  // The sourcefiles of replaced versions, kept reachable for the process's
  // life (a few dozen bytes each and the path), since a script may hold one.
  std::vector<sourcefile*> replaced;
};

Holds& holds() {
  static Holds* state = new Holds();
  return *state;
}

// Under the lock: whether that was the last hold, after which the version
// is the caller's to give back.
bool letGo(Holds& h, PageCode* code) {
  if (--code->holds > 0) return false;
  if (code->releasable) --h.releasable;
  return true;
}

// Outside the lock: the removal takes the engine lock. A version whose code
// stays keeps its entry, which any holder of the sourcefile may still run.
void giveBack(Holds& h, PageCode* code) {
  if (code->releasable) {
    __atomic_store_n(&code->source->entry, nullptr, __ATOMIC_RELEASE);
    vessa9_release_compiled_code(code->releasable);
  }
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.replaced.push_back(code->source);
  }
  delete code;
}

}  // namespace

PageCode* newPageCode(sourcefile* source, void* releasable) {
  auto* code = new PageCode{source, releasable, 1};
  if (releasable) {
    Holds& h = holds();
    std::lock_guard<std::mutex> hold(h.lock);
    ++h.releasable;
  }
  return code;
}

sourcefile* pageCodeSource(const PageCode* code) { return code->source; }

void holdForThread(PageCode* code, vessa_thread* thread) {
  Holds& h = holds();
  std::lock_guard<std::mutex> hold(h.lock);
  ++code->holds;
  h.threads[thread].push_back(code);
}

void dropThreadHold(vessa_thread* thread, const sourcefile* source) {
  Holds& h = holds();
  PageCode* last = nullptr;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    auto found = h.threads.find(thread);
    if (found == h.threads.end()) return;
    std::vector<PageCode*>& held = found->second;
    for (auto i = held.rbegin(); i != held.rend(); ++i) {
      if ((*i)->source != source) continue;
      PageCode* code = *i;
      held.erase(std::next(i).base());
      if (held.empty()) h.threads.erase(found);
      if (letGo(h, code)) last = code;
      break;
    }
  }
  if (last) giveBack(h, last);
}

void dropCacheHold(PageCode* code) {
  Holds& h = holds();
  bool wasLast;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    wasLast = letGo(h, code);
  }
  if (wasLast) giveBack(h, code);
}

size_t heldReleasablePageCodes() {
  Holds& h = holds();
  std::lock_guard<std::mutex> hold(h.lock);
  return h.releasable;
}
