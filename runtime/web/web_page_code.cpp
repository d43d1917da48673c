// The holds on the compiled versions of pages. A version whose code may be
// released gives it back when its last hold goes and no code block it made
// is alive: by then the cache serves a newer one, no request runs it, and
// nothing its compilation made outlives a run but the blocks, which the
// pools count (gc_pool::count_live). The count carries one more for the
// holds, so that whoever takes it to zero knows the version is done: the
// thread whose hold went last gives it back at once; when a collection
// takes the last block off, the version waits for the next version made or
// hold dropped, outside any collection. Every replaced version's sourcefile
// stays reachable, its entry cleared once its last hold goes, so that a
// script that kept it invokes nothing.
#include "runtime/web/web_page_code.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/value/gc_pool.h"

struct PageCode {
  sourcefile* source;
  void* releasable;
  gc_live_count* blocks;
  size_t holds;
};

namespace {

struct Holds {
  std::mutex lock;
  // Per script thread, the versions its running pages hold, latest last.
  std::unordered_map<const vessa_thread*, std::vector<PageCode*>> threads;
  size_t releasable = 0;
  // Versions made, and those whose code was given back.
  size_t made = 0;
  size_t released = 0;
  // Versions no longer held whose blocks are not all found dead yet, and
  // the pools' emptied count when they were last looked at.
  std::vector<PageCode*> waiting;
  uint64_t emptiedSeen = 0;
  // The sourcefiles of replaced versions, kept reachable for the process's
  // life (a few dozen bytes each and the path), since a script may hold one.
  std::vector<sourcefile*> replaced;
};

Holds& holds() {
  static Holds* state = new Holds();
  return *state;
}

// Under the lock: whether that was the last hold and no block is alive,
// after which the version is the caller's to give back; a version that has
// blocks alive waits for them.
bool letGo(Holds& h, PageCode* code) {
  if (--code->holds > 0) return false;
  // Nothing may start a run of code about to go, while its blocks finish.
  if (code->releasable) __atomic_store_n(&code->source->entry, nullptr, __ATOMIC_RELEASE);
  if (!code->blocks || code->blocks->fetch_sub(1, std::memory_order_acq_rel) == 1) return true;
  h.waiting.push_back(code);
  gc_live_counts_awaited().fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Outside the lock: the removal takes the engine lock. A version whose code
// stays keeps its entry, which any holder of the sourcefile may still run.
void giveBack(Holds& h, PageCode* code) {
  if (code->releasable) vessa9_release_compiled_code(code->releasable);
  {
    std::lock_guard<std::mutex> hold(h.lock);
    if (code->releasable) {
      --h.releasable;
      ++h.released;
    }
    h.replaced.push_back(code->source);
  }
  delete code;
}

// The waiting versions whose last block a collection found dead since the
// last look: given back by the caller, on no pool's collection.
void giveBackEmptied(Holds& h) {
  const uint64_t emptied = gc_live_counts_emptied().load(std::memory_order_acquire);
  std::vector<PageCode*> done;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    if (emptied == h.emptiedSeen) return;
    h.emptiedSeen = emptied;
    auto gone = std::partition(h.waiting.begin(), h.waiting.end(), [](const PageCode* code) {
      return code->blocks->load(std::memory_order_acquire) != 0;
    });
    done.assign(gone, h.waiting.end());
    h.waiting.erase(gone, h.waiting.end());
  }
  for (PageCode* code : done) giveBack(h, code);
}

}  // namespace

PageCode* newPageCode(sourcefile* source, void* releasable, uint64_t* liveBlocks) {
  auto* blocks = reinterpret_cast<gc_live_count*>(liveBlocks);
  // The holds' one.
  if (blocks) blocks->fetch_add(1, std::memory_order_relaxed);
  auto* code = new PageCode{source, releasable, blocks, 1};
  Holds& h = holds();
  giveBackEmptied(h);
  std::lock_guard<std::mutex> hold(h.lock);
  ++h.made;
  if (releasable) ++h.releasable;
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
  giveBackEmptied(h);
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
  giveBackEmptied(h);
  bool wasLast;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    wasLast = letGo(h, code);
  }
  if (wasLast) giveBack(h, code);
}

size_t heldReleasablePageCodes() {
  Holds& h = holds();
  giveBackEmptied(h);
  std::lock_guard<std::mutex> hold(h.lock);
  return h.releasable;
}

size_t pageVersionsInProcess() {
  Holds& h = holds();
  giveBackEmptied(h);
  std::lock_guard<std::mutex> hold(h.lock);
  return h.made - h.released;
}
