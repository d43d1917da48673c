// The watch over a running page (bi_page_watch.cpp): its natives.
#pragma once

void page_watch_init_builtins();
