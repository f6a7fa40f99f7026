// The audio preview: the one native audio player of the application, driven by commands and
// followed through its "player-state-update" events.
import { Pause, Play, RotateCcw, RotateCw, Volume2, VolumeX } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import { bridgeError } from '../bridge/bridgeError';
import { useFixedText } from '../i18n/fixedTexts';
import {
  clampVolume,
  formatPlayTime,
  guardSeek,
  isForeignEvent,
  noGuard,
  passesSeekGuard,
  volumeAfterMuteToggle,
  volumeKnobAt,
  VOLUME_SLIDER_MAX,
  type AudioStateUpdate,
} from './audioState';

export const PLAYER_STATE_EVENT = 'player-state-update';
const SKIP_S = 10;

export interface AudioPreviewPlayerProps {
  filePath: string;
  title?: string;
  artist?: string;
  coverImage?: string;
  className?: string;
  autoPlay?: boolean;
}

const asBridgeFailure = (error: unknown) => error as { code?: unknown; message?: unknown };

/** A tag of the file, whatever the case of its key ("TITLE" in Vorbis comments, "title" in ID3). */
function tagOf(tags: Record<string, string> | undefined, key: string): string | undefined {
  const found = Object.entries(tags ?? {}).find(([name]) => name.toLowerCase() === key);
  const value = found?.[1]?.trim();
  return value || undefined;
}

/** The title and artist the file itself carries; nothing until (or unless) they are read. */
function useFileTags(filePath: string): { title?: string; artist?: string } {
  const [tags, setTags] = useState<{ title?: string; artist?: string }>({});
  useEffect(() => {
    setTags({});
    if (!filePath || filePath === 'undefined') return;
    let current = true;
    CommandBridge.getInstance()
      .getMediaDetails(filePath)
      .then((details) => {
        if (current) setTags({ title: tagOf(details.tags, 'title'), artist: tagOf(details.tags, 'artist') });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [filePath]);
  return tags;
}
const hasPath = (path: string) => !!path && path !== 'undefined';

export function AudioPreviewPlayer({
  filePath,
  title: givenTitle,
  artist: givenArtist,
  coverImage,
  className = '',
  autoPlay = false,
}: AudioPreviewPlayerProps) {
  const bridge = CommandBridge.getInstance();
  const fixed = useFixedText();
  // The file's own tags first: the name a page passes is only the file's name.
  const own = useFileTags(filePath);
  const title = own.title ?? givenTitle;
  const artist = own.artist ?? givenArtist;
  const [playing, setPlaying] = useState(false);
  const [volume, setVolume] = useState(1);
  const [muted, setMuted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [dragging, setDragging] = useState(false);
  const [ready, setReady] = useState(false);
  const openSeq = useRef(0);
  const boundId = useRef('');
  const seekGuard = useRef(noGuard());
  const lastEventAt = useRef(0);
  const draggingRef = useRef(false);
  draggingRef.current = dragging;

  useEffect(() => {
    const seq = ++openSeq.current;
    const superseded = () => seq !== openSeq.current;
    if (!hasPath(filePath)) {
      setPlaying(false);
      setReady(false);
      boundId.current = '';
      setDuration(0);
      setPosition(0);
      return;
    }
    void (async () => {
      setBusy(true);
      setReady(false);
      setError('');
      try {
        const id = await bridge.audioPlayerOpen(filePath);
        if (superseded()) return;
        boundId.current = id;
        setReady(true);
        const dur = await bridge.audioPlayerGetDuration();
        if (superseded()) return;
        if (typeof dur === 'number' && !Number.isNaN(dur)) {
          setDuration(dur);
          setPosition(0);
          if (autoPlay) {
            await bridge.audioPlayerPlay();
            if (!superseded()) setPlaying(true);
          }
        } else {
          setError('无法获取音频时长');
        }
      } catch (failure) {
        if (superseded()) return;
        boundId.current = '';
        setReady(false);
        setPlaying(false);
        setError(bridgeError(asBridgeFailure(failure), '打开文件失败'));
      } finally {
        setBusy(false);
      }
    })();
    return () => {
      // Leaving only marks the run superseded: the next open replaces the native player.
      if (seq === openSeq.current) openSeq.current++;
    };
  }, [filePath, autoPlay, bridge]);

  useEffect(() => {
    if (!hasPath(filePath)) return;
    let removed = false;
    let unlisten: (() => void) | undefined;
    void bridge
      .on<AudioStateUpdate>(PLAYER_STATE_EVENT, (update) => {
        if (!update || typeof update !== 'object') return;
        if (isForeignEvent(update, boundId.current)) return;
        const now = Date.now();
        lastEventAt.current = now;
        const eventPosition = Number(update.position ?? 0);
        if (!passesSeekGuard(seekGuard.current, eventPosition, now)) return;
        if (!draggingRef.current) setPosition(eventPosition);
        setDuration(Number(update.duration ?? 0));
        setPlaying(update.state === 'playing');
        const v = Number(update.volume ?? 0);
        setVolume(v);
        setMuted(v === 0);
      })
      .then((fn) => {
        if (removed) fn();
        else unlisten = fn;
      });
    return () => {
      removed = true;
      unlisten?.();
    };
  }, [filePath, bridge]);

  useEffect(
    () => () => {
      // No player may be open any more ("未初始化"): closing is best effort.
      bridge.audioPlayerStop().catch(() => {});
    },
    [bridge],
  );

  const play = async () => {
    if (!ready) return;
    try {
      if (duration > 0 && position >= duration) {
        await bridge.audioPlayerSeek(0);
        setPosition(0);
      }
      await bridge.audioPlayerPlay();
      setPlaying(true);
      setError('');
    } catch (failure) {
      setError(bridgeError(asBridgeFailure(failure), '播放失败'));
    }
  };
  const pause = async () => {
    if (!ready) return;
    try {
      await bridge.audioPlayerPause();
      setPlaying(false);
    } catch (failure) {
      setError(bridgeError(asBridgeFailure(failure), '暂停失败'));
    }
  };
  const skip = async (delta: number) => {
    if (!ready) return;
    try {
      // The player answers null while it has no finite position: skip from the start then.
      const current = (await bridge.audioPlayerGetPosition()) ?? 0;
      const target = Math.min(duration, Math.max(0, current + delta));
      await bridge.audioPlayerSeek(target);
      setPosition(target);
    } catch {
      // A failed skip leaves the position as the player reports it.
    }
  };
  const seekTo = async (target: number) => {
    if (!ready) return;
    seekGuard.current = guardSeek(target, Date.now());
    try {
      await bridge.audioPlayerSeek(target);
      setPosition((await bridge.audioPlayerGetPosition()) ?? target);
    } catch {
      // The next state event tells where the player is.
    }
  };
  const applyVolume = (value: number) => {
    const v = clampVolume(value);
    setVolume(v);
    setMuted(v === 0);
    if (ready) bridge.audioPlayerSetVolume(v).catch(() => {});
  };

  if (!hasPath(filePath)) {
    return (
      <div className={`rounded-xl bg-card p-6 text-center text-sm text-muted-foreground ${className}`}>
        {fixed('未选择音频文件')}
      </div>
    );
  }
  const progress = duration > 0 ? (position / duration) * 100 : 0;
  const shownVolume = muted ? 0 : volume;
  const onProgressInput = (value: number) => {
    if (duration <= 0) return;
    setPosition((value / 100) * duration);
    setDragging(true);
  };
  const onProgressRelease = (value: number) => {
    if (duration > 0) void seekTo((value / 100) * duration);
    setDragging(false);
  };
  return (
    <div
      className={`w-[min(28rem,90vw)] rounded-xl bg-white p-5 text-slate-900 shadow-xl dark:bg-slate-900 dark:text-slate-100 ${className}`}
      data-testid="audio-preview"
    >
      <div className="flex items-center gap-4">
        {coverImage ? (
          <img src={coverImage} alt={title || 'Album Cover'} className="h-20 w-20 rounded-lg object-cover" />
        ) : (
          <div className="flex h-20 w-20 items-center justify-center overflow-hidden rounded-lg bg-gradient-to-br from-sky-500 to-indigo-600 p-2 text-center text-xs text-white">
            {title || '♪'}
          </div>
        )}
        <div className="min-w-0 flex-1">
          <div className="truncate font-semibold" data-testid="audio-title">
            {title || fixed('未知标题')}
          </div>
          <div className="truncate text-sm text-slate-500">{artist || fixed('未知艺术家')}</div>
          <div className="mt-2 flex items-center gap-2">
            <button
              type="button"
              aria-label={fixed(muted ? '取消静音' : '静音')}
              onClick={() => applyVolume(volumeAfterMuteToggle(muted, volume))}
            >
              {muted ? <VolumeX size={18} /> : <Volume2 size={18} />}
            </button>
            <span className="relative inline-flex w-28 items-center py-2">
              <input
                type="range"
                aria-label={fixed('Volume')}
                aria-valuetext={`${Math.round(shownVolume * 100)}%`}
                min={0}
                max={VOLUME_SLIDER_MAX}
                step={1}
                value={shownVolume * 100}
                onChange={(e) => applyVolume(Number(e.target.value) / 100)}
                className="volume-range w-full text-sky-600"
                style={{ '--filled': volumeKnobAt(shownVolume * 100) } as CSSProperties}
              />
              {/* The normal volume's place: the knob stands on it at 100 %. */}
              <span
                aria-hidden
                data-testid="volume-normal-mark"
                className="absolute bottom-0 h-1.5 w-px bg-slate-400"
                style={{ left: volumeKnobAt(100) }}
              />
            </span>
            <span className="w-12 text-xs tabular-nums" data-testid="audio-volume">
              {Math.round(shownVolume * 100)}%
            </span>
          </div>
        </div>
      </div>
      {error && (
        <div className="mt-3 text-sm text-red-600" data-testid="audio-error">
          {fixed(error)}
        </div>
      )}
      <input
        type="range"
        aria-label={fixed('Progress')}
        min={0}
        max={100}
        step={0.1}
        value={progress}
        onChange={(e) => onProgressInput(Number(e.target.value))}
        onPointerUp={(e) => onProgressRelease(Number((e.target as HTMLInputElement).value))}
        onKeyUp={(e) => onProgressRelease(Number((e.target as HTMLInputElement).value))}
        className="mt-4 w-full"
      />
      <div className="flex justify-between text-xs tabular-nums text-slate-500">
        <span data-testid="audio-position">{formatPlayTime(position)}</span>
        <span data-testid="audio-duration">{formatPlayTime(duration)}</span>
      </div>
      <div className="mt-3 flex items-center justify-center gap-6">
        <button type="button" aria-label={fixed('快退 10 秒')} disabled={busy} onClick={() => void skip(-SKIP_S)}>
          <RotateCcw size={20} />
        </button>
        <button
          type="button"
          aria-label={fixed(playing ? '暂停' : '播放')}
          disabled={busy}
          onClick={() => void (playing ? pause() : play())}
          className="flex h-11 w-11 items-center justify-center rounded-full bg-sky-600 text-white disabled:opacity-50"
        >
          {playing ? <Pause size={20} /> : <Play size={20} />}
        </button>
        <button type="button" aria-label={fixed('快进 10 秒')} disabled={busy} onClick={() => void skip(SKIP_S)}>
          <RotateCw size={20} />
        </button>
      </div>
    </div>
  );
}
