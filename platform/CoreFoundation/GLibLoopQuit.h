#pragma once

#include <glib.h>

// Ends a main loop that runs (or is about to run) on another thread. The quit is queued on the
// loop's own context, so it takes effect even when the thread has not yet entered the loop: a plain
// g_main_loop_quit asked before that is forgotten once the loop starts, and the loop runs on for good.
inline void QuitLoopFromItsContext(GMainLoop* loop)
{
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) -> gboolean
        {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop), [](gpointer l) { g_main_loop_unref(static_cast<GMainLoop*>(l)); });
    g_source_attach(quit, g_main_loop_get_context(loop));
    g_source_unref(quit);
}
