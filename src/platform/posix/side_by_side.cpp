#include "platform/posix/side_by_side.h"

#include <pthread.h>

namespace {

struct Item {
  void (*work)(void* context, int index);
  void* context;
  int index;
  bool started;
  pthread_t thread;
};

void* RunItem(void* argument) {
  Item& item = *static_cast<Item*>(argument);
  item.work(item.context, item.index);
  return nullptr;
}

}  // namespace

void RunSideBySide(int count, void (*work)(void* context, int index), void* context) {
  if (count > SideBySideCapacity) count = SideBySideCapacity;
  Item items[SideBySideCapacity];
  for (int i = 0; i < count; ++i) {
    items[i] = Item{work, context, i, false, pthread_t{}};
    // A single item needs no thread of its own.
    if (count > 1) {
      items[i].started = pthread_create(&items[i].thread, nullptr, &RunItem, &items[i]) == 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!items[i].started) work(context, i);
  }
  for (int i = 0; i < count; ++i) {
    if (items[i].started) pthread_join(items[i].thread, nullptr);
  }
}
