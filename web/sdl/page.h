/* What SDL's back ends for a web page share: the page's side of them.
 *
 * SDL 1.2 has no driver for a browser, and emscripten's own stand-in for it
 * draws 32-bit canvases without palettes or colour keys, halts music instead
 * of fading it and ignores channel limits: the scene would neither look nor
 * sound as it does on the desktop. So the web build compiles Debian's SDL 1.2
 * sources unchanged and gives them three small back ends of its own, in the
 * slots of SDL's dummy drivers (their bootstrap names): the canvas
 * (canvas_video.c), Web Audio (web_audio.c) and the page's clock
 * (page_clock.c). Each hands the page the little it needs through the
 * `Module.somoteka` object that index.html defines.
 */
#ifndef SOMOTEKA_WEB_PAGE_H
#define SOMOTEKA_WEB_PAGE_H

/* Mixes as many sound buffers as the page's audio has asked for since the
 * last call and hands them over. The page has no audio thread to run SDL's
 * mixing callback on, so each pass of the program's loop does it, after the
 * frame's tasks: before each wait (SDL_Delay) and at each flip. */
void SDL_WebAudioPump(void);

#endif
