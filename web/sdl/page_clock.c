/* SDL's timer on the page's clock: ticks from the page's time, and a delay that
 * lets the page run while the program waits. See page.h for why. */
#include "SDL_config.h"
#include "SDL_timer.h"
#include "timer/SDL_timer_c.h"
#include "timer/SDL_systimer.h"

#include "page.h"

#include <emscripten.h>

static double startTime;

static double pageNow(void)
{
	return EM_ASM_DOUBLE({ return Module.somoteka.now(); });
}

void SDL_StartTicks(void)
{
	startTime = pageNow();
}

Uint32 SDL_GetTicks(void)
{
	/* Milliseconds since the start, wrapping at 32 bits as on the desktop. */
	const double elapsed = pageNow() - startTime;
	return (Uint32)(unsigned long long)(elapsed < 0 ? 0 : elapsed);
}

void SDL_Delay(Uint32 ms)
{
	SDL_WebAudioPump();
	/* The page may keep its own time (the tests' clock does) and ask for no
	 * real wait at all: a negative answer. Otherwise the program's stack is
	 * set aside (ASYNCIFY) and the page runs until the wait is over. */
	const int wait = EM_ASM_INT({ return Module.somoteka.sleep($0); }, ms);
	if (wait >= 0) {
		emscripten_sleep((unsigned)wait);
	}
}

/* No timer thread: the program sets no SDL timers. */
int SDL_SYS_TimerInit(void)
{
	return 0;
}

void SDL_SYS_TimerQuit(void)
{
}

int SDL_SYS_StartTimer(void)
{
	SDL_SetError("Timers are not available in a web page");
	return -1;
}

void SDL_SYS_StopTimer(void)
{
}
