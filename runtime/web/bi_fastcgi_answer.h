// The natives a connection's thread uses around a page; the reader's family
// registers them.
#pragma once

void fastcgi_answer_init_builtins();
