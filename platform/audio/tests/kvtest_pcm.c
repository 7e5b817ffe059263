/* A test device for the ALSA backend, loaded by libasound as an external
 * (ioplug) pcm plugin: it consumes frames on the real-time clock of its rate,
 * as a sound card does (and runs dry, an xrun, when it is not fed), it is an
 * exclusive resource (a second open while one is held fails with EBUSY, as a
 * hardware device does), and it can be unplugged: once the file named by
 * `gone` exists, it fails as a removed device does (ENODEV). With `hold N` it
 * behaves as ALSA's pulse plugin does at the end of a stream: instead of
 * running dry it stops counting N frames short of what was written and stays
 * RUNNING, its delay stuck at N.
 *
 *   pcm_type.kvtest { lib "/path/libasound_module_pcm_kvtest.so" }
 *   pcm.kvtimed { type kvtest lock "/tmp/x.lock" gone "/tmp/x.gone" }
 *   pcm.kvholding { type kvtest hold 263 }
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int lockFd;
  int timerFd;
  char gone[512];
  struct timespec t0;
  snd_pcm_uframes_t base; /* hw_ptr at start */
  snd_pcm_uframes_t hold; /* frames it never plays at the end, or 0 */
} kvtest_t;

static int Gone(const kvtest_t* k) { return k->gone[0] && access(k->gone, F_OK) == 0; }

static snd_pcm_uframes_t Elapsed(const kvtest_t* k) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = (now.tv_sec - k->t0.tv_sec) * 1000000000LL + (now.tv_nsec - k->t0.tv_nsec);
  return ns <= 0 ? 0 : (snd_pcm_uframes_t)(ns / 1000 * (long long)k->io.rate / 1000000);
}

static int Tick(kvtest_t* k, long periodNs) {
  struct itimerspec it;
  memset(&it, 0, sizeof it);
  it.it_interval.tv_nsec = periodNs;
  it.it_value.tv_nsec = periodNs;
  return timerfd_settime(k->timerFd, 0, &it, NULL);
}

static int kv_start(snd_pcm_ioplug_t* io) {
  kvtest_t* k = io->private_data;
  if (Gone(k)) return -ENODEV;
  clock_gettime(CLOCK_MONOTONIC, &k->t0);
  k->base = io->hw_ptr;
  long period = (long)((long long)io->period_size * 1000000000LL / io->rate);
  if (period <= 0 || period >= 1000000000L) period = 10000000L;
  Tick(k, period);
  return 0;
}

static int kv_stop(snd_pcm_ioplug_t* io) {
  kvtest_t* k = io->private_data;
  Tick(k, 0);
  return 0;
}

static snd_pcm_sframes_t kv_pointer(snd_pcm_ioplug_t* io) {
  kvtest_t* k = io->private_data;
  if (Gone(k)) return -ENODEV;
  if (io->state != SND_PCM_STATE_RUNNING && io->state != SND_PCM_STATE_DRAINING)
    return (snd_pcm_sframes_t)(io->hw_ptr % io->buffer_size);
  snd_pcm_uframes_t played = k->base + Elapsed(k);
  if (k->hold > 0 && io->appl_ptr >= k->hold && played > io->appl_ptr - k->hold)
    played = io->appl_ptr - k->hold; /* short of the end, for ever */
  if (played > io->appl_ptr) return -EPIPE; /* ran dry */
  return (snd_pcm_sframes_t)(played % io->buffer_size);
}

static snd_pcm_sframes_t kv_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  (void)areas;
  (void)offset;
  kvtest_t* k = io->private_data;
  if (Gone(k)) return -ENODEV;
  return (snd_pcm_sframes_t)size;
}

static int kv_prepare(snd_pcm_ioplug_t* io) {
  kvtest_t* k = io->private_data;
  return Gone(k) ? -ENODEV : 0;
}

static int kv_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                           unsigned short* revents) {
  kvtest_t* k = io->private_data;
  unsigned long long ticks;
  (void)nfds;
  if (read(k->timerFd, &ticks, sizeof ticks) < 0) { /* nothing pending */ }
  *revents = (pfd[0].revents & POLLIN) ? POLLOUT : 0;
  if (Gone(k)) *revents |= POLLERR;
  return 0;
}

static int kv_close(snd_pcm_ioplug_t* io) {
  kvtest_t* k = io->private_data;
  if (k->lockFd >= 0) close(k->lockFd);
  if (k->timerFd >= 0) close(k->timerFd);
  free(k);
  return 0;
}

static const snd_pcm_ioplug_callback_t kCallbacks = {
    .start = kv_start,
    .stop = kv_stop,
    .pointer = kv_pointer,
    .transfer = kv_transfer,
    .close = kv_close,
    .prepare = kv_prepare,
    .poll_revents = kv_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(kvtest) {
  snd_config_iterator_t i, next;
  const char* lock = NULL;
  const char* gone = NULL;
  long hold = 0;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "lock") && snd_config_get_string(n, &lock) == 0) continue;
    if (!strcmp(id, "gone") && snd_config_get_string(n, &gone) == 0) continue;
    if (!strcmp(id, "hold") && snd_config_get_integer(n, &hold) == 0 && hold >= 0) continue;
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

  kvtest_t* k = calloc(1, sizeof *k);
  if (!k) return -ENOMEM;
  k->lockFd = -1;
  k->timerFd = -1;
  k->hold = (snd_pcm_uframes_t)hold;
  if (gone) snprintf(k->gone, sizeof k->gone, "%s", gone);
  if (lock) {
    k->lockFd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (k->lockFd < 0 || flock(k->lockFd, LOCK_EX | LOCK_NB) != 0) {
      if (k->lockFd >= 0) close(k->lockFd);
      free(k);
      return -EBUSY; /* held by someone else */
    }
  }
  k->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  k->io.private_data = k;
  if (k->timerFd < 0) {
    kv_close(&k->io);
    return -EMFILE;
  }
  k->io.version = SND_PCM_IOPLUG_VERSION;
  k->io.name = "Kelvara test device";
  k->io.callback = &kCallbacks;
  k->io.private_data = k;
  k->io.poll_fd = k->timerFd;
  k->io.poll_events = POLLIN;
  k->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&k->io, name, stream, mode);
  if (err < 0) {
    kv_close(&k->io);
    return err;
  }
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE,
                                         SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S32_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&k->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&k->io, SND_PCM_IOPLUG_HW_FORMAT, 4, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&k->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&k->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&k->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                             1 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&k->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&k->io);
    return err;
  }
  *pcmp = k->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(kvtest);
