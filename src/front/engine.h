// The engine: the library's playback code (everything in src/ but src/front and src/player),
// built as a private shared object that the front loads in the host (in-process mode) and the
// player process loads in itself (process mode). Its exported functions are the API's own.
#pragma once

#include <dlfcn.h>

#include "apcore.h"
#include "front/calls.h"

struct ApEngine {
#define AP_ENGINE_FIELD(ret, name, params, args, how, bound, gone) ret(*name) params = nullptr;
    AP_CALLS(AP_ENGINE_FIELD)
#undef AP_ENGINE_FIELD
    void *handle = nullptr;
};

// Loads the engine at path (RTLD_LOCAL: the host's own symbols never meet it). Returns false,
// with dlerror()'s text in *why, when it cannot be loaded or lacks a function.
inline bool apLoadEngine(const char *path, ApEngine *engine, const char **why) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        *why = dlerror();
        return false;
    }
    ApEngine loaded;
#define AP_ENGINE_LOAD(ret, name, params, args, how, bound, gone)                     \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(handle, #name));     \
    if (loaded.name == nullptr) {                                                    \
        *why = "the engine lacks " #name;                                            \
        return false;                                                                \
    }
    AP_CALLS(AP_ENGINE_LOAD)
#undef AP_ENGINE_LOAD
    loaded.handle = handle;
    *engine = loaded;
    return true;
}
