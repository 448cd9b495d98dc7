/* SDL's video on the page's canvas: a 32-bit software screen with the pixel
 * format of a 24-bit X display (0x00RRGGBB), turned into the canvas's RGBA
 * bytes and drawn on it on every update; the caption becomes the page's title
 * and the icon its favicon.
 * See page.h for why.
 *
 * SDL's dummy video driver cannot serve instead: it makes 8-bit screens, and
 * without a window-manager cursor SDL draws its arrow into the screen's
 * pixels. This driver claims a cursor of the page's own, which is never drawn. */
#include "SDL_config.h"
#include "SDL_video.h"
#include "video/SDL_pixels_c.h"
#include "video/SDL_sysvideo.h"

#include "page.h"

#include <emscripten.h>

/* The pixel format of the desktop's usual screen. */
enum { screenDepth = 32 };
static const Uint32 redMask = 0x00FF0000;
static const Uint32 greenMask = 0x0000FF00;
static const Uint32 blueMask = 0x000000FF;

struct SDL_PrivateVideoData {
	void *pixels;
	Uint8 *canvasPixels; /* the screen as the canvas takes it: R, G, B, A bytes */
};

struct WMcursor {
	int unused;
};

static int CANVAS_Available(void)
{
	return 1;
}

static int CANVAS_VideoInit(SDL_VideoDevice *this, SDL_PixelFormat *format)
{
	(void)this;
	format->BitsPerPixel = screenDepth;
	format->BytesPerPixel = screenDepth / 8;
	format->Rmask = redMask;
	format->Gmask = greenMask;
	format->Bmask = blueMask;
	return 0;
}

static SDL_Rect **CANVAS_ListModes(SDL_VideoDevice *this, SDL_PixelFormat *format, Uint32 flags)
{
	(void)this;
	(void)flags;
	/* Any size, at the canvas's depth only. */
	return format->BitsPerPixel == screenDepth ? (SDL_Rect **)-1 : NULL;
}

static SDL_Surface *CANVAS_SetVideoMode(SDL_VideoDevice *this, SDL_Surface *current, int width,
					int height, int bpp, Uint32 flags)
{
	(void)bpp;
	SDL_free(this->hidden->pixels);
	SDL_free(this->hidden->canvasPixels);
	this->hidden->pixels = SDL_calloc((size_t)width * (size_t)height, screenDepth / 8);
	this->hidden->canvasPixels = (Uint8 *)SDL_malloc((size_t)width * (size_t)height * 4);
	if (this->hidden->pixels == NULL || this->hidden->canvasPixels == NULL) {
		SDL_SetError("Couldn't allocate buffer for requested mode");
		return NULL;
	}
	if (!SDL_ReallocFormat(current, screenDepth, redMask, greenMask, blueMask, 0)) {
		SDL_free(this->hidden->pixels);
		this->hidden->pixels = NULL;
		return NULL;
	}
	current->flags = flags & SDL_FULLSCREEN;
	current->w = width;
	current->h = height;
	current->pitch = (Uint16)(width * (screenDepth / 8));
	current->pixels = this->hidden->pixels;
	EM_ASM({ Module.somoteka.openScreen($0, $1); }, width, height);
	return current;
}

static int CANVAS_SetColors(SDL_VideoDevice *this, int first, int count, SDL_Color *colours)
{
	(void)this;
	(void)first;
	(void)count;
	(void)colours;
	return 1;
}

static int CANVAS_AllocHWSurface(SDL_VideoDevice *this, SDL_Surface *surface)
{
	(void)this;
	(void)surface;
	return -1;
}

static void CANVAS_FreeHWSurface(SDL_VideoDevice *this, SDL_Surface *surface)
{
	(void)this;
	(void)surface;
}

static int CANVAS_LockHWSurface(SDL_VideoDevice *this, SDL_Surface *surface)
{
	(void)this;
	(void)surface;
	return 0;
}

static void CANVAS_UnlockHWSurface(SDL_VideoDevice *this, SDL_Surface *surface)
{
	(void)this;
	(void)surface;
}

static void CANVAS_UpdateRects(SDL_VideoDevice *this, int count, SDL_Rect *rects)
{
	(void)count;
	(void)rects;
	/* The program updates only by flipping the whole screen. The sound is
	 * mixed here too, as the pacing does not always wait (SDL_Delay mixes
	 * then): a slow first frame would keep the music from starting. */
	SDL_WebAudioPump();
	SDL_Surface *screen = this->screen;
	Uint8 *out = this->hidden->canvasPixels;
	for (int y = 0; y < screen->h; ++y) {
		const Uint32 *row = (const Uint32 *)((const Uint8 *)screen->pixels + y * screen->pitch);
		for (int x = 0; x < screen->w; ++x, out += 4) {
			const Uint32 pixel = row[x];
			out[0] = (Uint8)(pixel >> 16);
			out[1] = (Uint8)(pixel >> 8);
			out[2] = (Uint8)pixel;
			out[3] = 255;
		}
	}
	EM_ASM({ Module.somoteka.present(HEAPU8.subarray($0, $0 + 4 * $1 * $2), $1, $2); },
		this->hidden->canvasPixels, screen->w, screen->h);
}

static void CANVAS_SetCaption(SDL_VideoDevice *this, const char *title, const char *icon)
{
	(void)this;
	(void)icon;
	if (title != NULL) {
		EM_ASM({ Module.somoteka.caption(UTF8ToString($0)); }, title);
	}
}

static void CANVAS_SetIcon(SDL_VideoDevice *this, SDL_Surface *icon, Uint8 *mask)
{
	(void)this;
	/* RGBA rows for the page; what the mask leaves out (the colour key) is transparent. */
	const int w = icon->w;
	const int h = icon->h;
	Uint8 *rgba = (Uint8 *)SDL_malloc((size_t)w * (size_t)h * 4);
	if (rgba == NULL || SDL_LockSurface(icon) != 0) {
		SDL_free(rgba);
		return;
	}
	const int maskPitch = (w + 7) / 8;
	for (int y = 0; y < h; ++y) {
		const Uint8 *row = (const Uint8 *)icon->pixels + y * icon->pitch;
		for (int x = 0; x < w; ++x) {
			Uint32 pixel = 0;
			switch (icon->format->BytesPerPixel) {
			case 1: pixel = row[x]; break;
			case 2: pixel = ((const Uint16 *)row)[x]; break;
			case 3: pixel = (Uint32)row[3 * x] | (Uint32)row[3 * x + 1] << 8 | (Uint32)row[3 * x + 2] << 16; break;
			default: pixel = ((const Uint32 *)row)[x]; break;
			}
			Uint8 *out = rgba + 4 * ((size_t)y * (size_t)w + (size_t)x);
			SDL_GetRGB(pixel, icon->format, &out[0], &out[1], &out[2]);
			const int shown = mask[y * maskPitch + x / 8] & (0x80 >> (x % 8));
			out[3] = shown ? 255 : 0;
		}
	}
	SDL_UnlockSurface(icon);
	EM_ASM({ Module.somoteka.icon(HEAPU8.subarray($0, $0 + 4 * $1 * $2), $1, $2); }, rgba, w, h);
	SDL_free(rgba);
}

static WMcursor *CANVAS_CreateWMCursor(SDL_VideoDevice *this, Uint8 *data, Uint8 *mask, int w,
				       int h, int hotX, int hotY)
{
	(void)this;
	(void)data;
	(void)mask;
	(void)w;
	(void)h;
	(void)hotX;
	(void)hotY;
	return (WMcursor *)SDL_calloc(1, sizeof(WMcursor));
}

static void CANVAS_FreeWMCursor(SDL_VideoDevice *this, WMcursor *cursor)
{
	(void)this;
	SDL_free(cursor);
}

static int CANVAS_ShowWMCursor(SDL_VideoDevice *this, WMcursor *cursor)
{
	(void)this;
	(void)cursor;
	return 1;
}

static void CANVAS_InitOSKeymap(SDL_VideoDevice *this)
{
	(void)this;
}

static void CANVAS_PumpEvents(SDL_VideoDevice *this)
{
	/* The page handles its own keys and the program acts on none of them. */
	(void)this;
}

static void CANVAS_VideoQuit(SDL_VideoDevice *this)
{
	if (this->screen != NULL && this->screen->pixels == this->hidden->pixels) {
		this->screen->pixels = NULL;
	}
	SDL_free(this->hidden->pixels);
	SDL_free(this->hidden->canvasPixels);
	this->hidden->pixels = NULL;
	this->hidden->canvasPixels = NULL;
	EM_ASM({ Module.somoteka.closeScreen(); });
}

static void CANVAS_DeleteDevice(SDL_VideoDevice *device)
{
	SDL_free(device->hidden);
	SDL_free(device);
}

static SDL_VideoDevice *CANVAS_CreateDevice(int devindex)
{
	(void)devindex;
	SDL_VideoDevice *device = (SDL_VideoDevice *)SDL_calloc(1, sizeof *device);
	if (device != NULL) {
		device->hidden = (struct SDL_PrivateVideoData *)SDL_calloc(1, sizeof *device->hidden);
	}
	if (device == NULL || device->hidden == NULL) {
		SDL_OutOfMemory();
		SDL_free(device);
		return NULL;
	}
	device->VideoInit = CANVAS_VideoInit;
	device->ListModes = CANVAS_ListModes;
	device->SetVideoMode = CANVAS_SetVideoMode;
	device->SetColors = CANVAS_SetColors;
	device->UpdateRects = CANVAS_UpdateRects;
	device->VideoQuit = CANVAS_VideoQuit;
	device->AllocHWSurface = CANVAS_AllocHWSurface;
	device->LockHWSurface = CANVAS_LockHWSurface;
	device->UnlockHWSurface = CANVAS_UnlockHWSurface;
	device->FreeHWSurface = CANVAS_FreeHWSurface;
	device->SetCaption = CANVAS_SetCaption;
	device->SetIcon = CANVAS_SetIcon;
	device->CreateWMCursor = CANVAS_CreateWMCursor;
	device->FreeWMCursor = CANVAS_FreeWMCursor;
	device->ShowWMCursor = CANVAS_ShowWMCursor;
	device->InitOSKeymap = CANVAS_InitOSKeymap;
	device->PumpEvents = CANVAS_PumpEvents;
	device->free = CANVAS_DeleteDevice;
	return device;
}

VideoBootStrap DUMMY_bootstrap = {
	"canvas", "The canvas of a web page",
	CANVAS_Available, CANVAS_CreateDevice
};
