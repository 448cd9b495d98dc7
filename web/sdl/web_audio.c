/* SDL's audio on Web Audio: the page's audio worklet plays the buffers that
 * SDL's callback (SDL_mixer) mixes here, one at a time, as the worklet asks for
 * them. See page.h for why.
 *
 * The page has no thread for SDL's audio thread to run on, so the driver opens
 * without one (OpenAudio answers 1) and SDL_WebAudioPump, called from each
 * SDL_Delay, does what that thread does: silence, then the callback unless
 * paused, then the buffer to the page. */
#include "SDL_config.h"
#include "SDL_audio.h"
#include "audio/SDL_audio_c.h"
#include "audio/SDL_sysaudio.h"

#include "page.h"

#include <emscripten.h>

struct SDL_PrivateAudioData {
	Uint8 *buffer;
};

static int WEBAUD_Available(void)
{
	return 1;
}

static int WEBAUD_OpenAudio(SDL_AudioDevice *this, SDL_AudioSpec *wanted)
{
	/* The page plays 16-bit samples at any rate and channel count its audio
	 * context was made for; SDL converts anything else. */
	wanted->format = AUDIO_S16SYS;
	const int opened = EM_ASM_INT({ return Module.somoteka.openAudio($0, $1, $2); },
		wanted->freq, wanted->channels, wanted->samples);
	if (!opened) {
		SDL_SetError("No Web Audio in this browser");
		return -1;
	}
	SDL_CalculateAudioSpec(wanted);
	this->hidden->buffer = (Uint8 *)SDL_malloc(wanted->size);
	if (this->hidden->buffer == NULL) {
		EM_ASM({ Module.somoteka.closeAudio(); });
		SDL_OutOfMemory();
		return -1;
	}
	/* No audio thread: SDL_WebAudioPump mixes. */
	return 1;
}

static void WEBAUD_CloseAudio(SDL_AudioDevice *this)
{
	EM_ASM({ Module.somoteka.closeAudio(); });
	SDL_free(this->hidden->buffer);
	this->hidden->buffer = NULL;
}

static void WEBAUD_DeleteDevice(SDL_AudioDevice *this)
{
	SDL_free(this->hidden);
	SDL_free(this);
}

static SDL_AudioDevice *WEBAUD_CreateDevice(int devindex)
{
	(void)devindex;
	SDL_AudioDevice *this = (SDL_AudioDevice *)SDL_calloc(1, sizeof *this);
	if (this != NULL) {
		this->hidden = (struct SDL_PrivateAudioData *)SDL_calloc(1, sizeof *this->hidden);
	}
	if (this == NULL || this->hidden == NULL) {
		SDL_OutOfMemory();
		SDL_free(this);
		return NULL;
	}
	this->OpenAudio = WEBAUD_OpenAudio;
	this->CloseAudio = WEBAUD_CloseAudio;
	this->free = WEBAUD_DeleteDevice;
	return this;
}

AudioBootStrap DUMMYAUD_bootstrap = {
	"webaudio", "Web Audio in a web page",
	WEBAUD_Available, WEBAUD_CreateDevice
};

void SDL_WebAudioPump(void)
{
	SDL_AudioDevice *audio = current_audio;
	if (audio == NULL || audio->opened == 0 || !audio->enabled || audio->hidden->buffer == NULL) {
		return;
	}
	int wanted = EM_ASM_INT({ return Module.somoteka.audioWanted(); });
	for (; wanted > 0; --wanted) {
		Uint8 *stream = audio->hidden->buffer;
		int length = (int)audio->spec.size;
		if (audio->convert.needed) {
			stream = audio->convert.buf;
			length = audio->convert.len;
		}
		SDL_memset(stream, audio->spec.silence, length);
		if (!audio->paused) {
			audio->spec.callback(audio->spec.userdata, stream, length);
		}
		if (audio->convert.needed) {
			SDL_ConvertAudio(&audio->convert);
			SDL_memcpy(audio->hidden->buffer, audio->convert.buf, audio->convert.len_cvt);
		}
		EM_ASM({ Module.somoteka.playAudio(HEAP16.subarray($0 >> 1, ($0 + $1) >> 1)); },
		       audio->hidden->buffer, audio->spec.size);
	}
}
