// The page's one object for native calls: every command goes through `invoke`, every failure
// leaves as a BridgeInvokeError, and events, media information, thumbnails and file picks
// are reached from here too.
import { getTransport, SHELL_UNAVAILABLE, type ByteChannel, type ShellTransport } from '../shell';
import { toArrayBuffer } from '../shell/channel';
import { parseInvokeError } from './errors';
import { EventHub, type EventCallback, type EventWaiterOptions } from './eventHub';
import { FileSelection, type FilePickOptions } from './files';
import { MediaInfoCache } from './mediaCache';
import { requestThumbnail, type ThumbnailRequestOptions } from './thumbnails';
import type {
  ArgsFor,
  AudioConversionArgs,
  AuthExchangeCodeInput,
  ClientLogInput,
  CommandAnswers,
  CommandArgs,
  CommandName,
  MediaDetails,
  MediaProbe,
  MediaTaskRequest,
  PluginCommand,
  PreviewSize,
  TableCall,
  ThumbnailOptions,
  WriteMetadataArgs,
} from './types';
import { mapProbeToMediaDetails, normalizeMediaDetails } from './mediaDetails';

export type BytesCallback = (bytes: ArrayBuffer) => void;

/** Leaves out the keys whose value is absent. */
function present(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

function bytesOf(message: unknown): ArrayBuffer | undefined {
  if (message instanceof ArrayBuffer) return message;
  if (ArrayBuffer.isView(message)) return toArrayBuffer(message);
  return undefined;
}

export interface HistoryQuery {
  limit?: number;
  offset?: number;
  taskType?: string;
  keyword?: string;
  sortBy?: string;
  sortOrder?: string;
}

export interface MyFilesQuery {
  limit?: number;
  offset?: number;
  keyword?: string;
  sortBy?: string;
  sortOrder?: string;
  mediaType?: string;
}

export class CommandBridge {
  private static instance: CommandBridge | undefined;

  // Set in the constructor (which may instead hand back the page's existing bridge).
  private readonly shellAtStart!: boolean;
  private videoFrameChannel: ByteChannel | undefined;
  private readonly hub!: EventHub;
  private readonly media!: MediaInfoCache;
  private readonly files!: FileSelection;

  static getInstance(): CommandBridge {
    return (CommandBridge.instance ??= new CommandBridge());
  }

  /** Without a transport this is the page's bridge (the same one each time); tests pass their own. */
  constructor(private readonly transport: ShellTransport = getTransport()) {
    if (arguments.length === 0 && CommandBridge.instance) return CommandBridge.instance;
    if (arguments.length === 0) CommandBridge.instance = this;
    this.shellAtStart = transport.isDesktopShell;
    const call = <T>(command: PluginCommand, args?: Record<string, unknown>) => this.invoke<T>(command, args);
    this.hub = new EventHub(transport);
    this.media = new MediaInfoCache(this.command);
    this.files = new FileSelection(call);
  }

  isDesktopShell(): boolean {
    return this.transport.isDesktopShell;
  }

  /** Whether the page was in the shell when the bridge was made (it does not change). */
  get startedInShell(): boolean {
    return this.shellAtStart;
  }

  /** A shell plugin's command; the command table's are called through `command`. */
  invoke<T = unknown>(command: PluginCommand, args?: Record<string, unknown>): Promise<T> {
    return this.send<T>(command, args);
  }

  private async send<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    if (!this.transport.isDesktopShell) {
      console.warn(`invoke("${command}") skipped: the page does not run inside the desktop shell`);
      throw new Error(SHELL_UNAVAILABLE);
    }
    try {
      return await this.transport.invoke<T>(command, args === undefined ? undefined : present(args));
    } catch (failure) {
      throw parseInvokeError(failure, command);
    }
  }

  /** One of the command table's commands, its arguments and answer as the native side declares them. */
  command: TableCall = (command, ...args) =>
    this.send<CommandAnswers[typeof command]>(command, args[0] as Record<string, unknown> | undefined);

  private async run<C extends CommandName>(command: C, ...args: ArgsFor<C>): Promise<void> {
    await this.command(command, ...args);
  }

  // Plain commands.
  checkHardwareAcceleration = () => this.command('check_hardware_acceleration');
  runSelfCheck = () => this.command('run_self_check');
  getMediaInfo = (path: string) => this.command('get_media_info', { path });
  writeMediaMetadata = (args: WriteMetadataArgs) => this.run('write_media_metadata', { args });
  reportClientLog = (log: ClientLogInput) =>
    this.run('report_client_log', { log: present({ ...log }) as unknown as ClientLogInput });
  exportLogsArchive = () => this.command('export_logs_archive');
  authExchangeCode = (input: AuthExchangeCodeInput) => this.command('auth_exchange_code', { input });
  updaterGuardGetStatus = () => this.command('updater_guard_get_status');
  updaterGuardReportSuccess = () => this.command('updater_guard_report_success');
  updaterGuardReportFailure = (reason: string) => this.command('updater_guard_report_failure', { reason });
  updaterGuardReset = () => this.run('updater_guard_reset');
  submitMediaTasks = (tasks: MediaTaskRequest[], priority = 'normal') =>
    this.command('media_task_submit', { tasks, priority });
  hasRunningMediaTasksByType = (taskType?: string) =>
    this.send<CommandAnswers['media_task_has_running_by_type']>(
      'media_task_has_running_by_type',
      taskType === undefined ? undefined : ({ taskType } satisfies CommandArgs['media_task_has_running_by_type']),
    );
  clearMediaTaskQueueByType = (stopRunning = false, taskType?: string) =>
    this.run('media_task_clear_by_type_with_stop', { stopRunning, taskType });
  cancelMediaTaskById = (id: string) => this.run('media_task_cancel_task', { id });
  convertAudioFile = (args: AudioConversionArgs) => this.run('convert_audio_file', { args });
  revealItemInDirFallback = (path: string) => this.invoke<void>('plugin:opener|reveal_item_in_dir', { paths: [path] });
  getDeviceId = () => this.command('get_device_id');

  getTaskHistory = ({ limit = 50, offset = 0, taskType, keyword, sortBy, sortOrder }: HistoryQuery = {}) =>
    this.command('get_task_history', { limit, offset, taskType, keyword, sortBy, sortOrder });
  deleteTaskHistory = (id: string) => this.command('delete_task_history', { id });
  clearTaskHistory = (taskType?: string) => this.command('clear_task_history', { taskType });
  getMyFiles = ({ limit = 10, offset = 0, keyword, sortBy, sortOrder, mediaType }: MyFilesQuery = {}) =>
    this.command('get_my_files', { limit, offset, keyword, sortBy, sortOrder, mediaType });

  async getMyFilesPage(query: MyFilesQuery = {}): Promise<{ list: CommandAnswers['get_my_files']; hasMore: boolean }> {
    const n = Math.max(1, query.limit ?? 10);
    const list = await this.getMyFiles({ ...query, limit: n + 1 });
    return { list: list.slice(0, n), hasMore: list.length > n };
  }

  // The audio player.
  audioPlayerOpen = (path: string) => this.command('audio_player_open', { path });
  audioPlayerPlay = () => this.run('audio_player_play');
  audioPlayerPause = () => this.run('audio_player_pause');
  audioPlayerSeek = (position: number) => this.run('audio_player_seek', { position });
  audioPlayerStop = () => this.run('audio_player_stop');
  audioPlayerSetVolume = (volume: number) => this.run('audio_player_set_volume', { volume });
  audioPlayerGetPosition = () => this.command('audio_player_get_position');
  audioPlayerGetDuration = () => this.command('audio_player_get_duration');

  // The video player and the live stream.
  async videoPlayerOpen(
    { path, preview }: { path: string; preview: PreviewSize },
    onFrame?: BytesCallback,
  ): Promise<void> {
    this.videoFrameChannel = onFrame ? this.channelFor(onFrame) : undefined;
    await this.run('video_player_open', { path, preview, frameChannel: this.videoFrameChannel });
  }
  videoPlayerPlay = () => this.run('video_player_play');
  videoPlayerPause = () => this.run('video_player_pause');
  videoPlayerSeek = (position: number) => this.run('video_player_seek', { position });
  videoPlayerGetPosition = () => this.command('video_player_get_position');
  videoPlayerGetDuration = () => this.command('video_player_get_duration');
  async videoPlayerGetSize(): Promise<{ width: number; height: number }> {
    const [width, height] = await this.command('video_player_get_size');
    return { width, height };
  }
  videoPlayerSetVolume = (volume: number) => this.run('video_player_set_volume', { volume });
  async videoPlayerClose(): Promise<void> {
    await this.run('video_player_close');
    this.videoFrameChannel = undefined;
  }
  prepareVideoForWebPlayback = (path: string) => this.command('prepare_video_for_web_playback', { path });
  videoMseStreamOpen = (path: string, onChunk: BytesCallback, startSeconds = 0) =>
    this.run('video_mse_stream_open', { path, startSeconds, chunkChannel: this.channelFor(onChunk) });
  videoMseStreamClose = () => this.run('video_mse_stream_close');

  /** The channel last handed to the video player for its frames, if any. */
  get currentVideoFrameChannel(): ByteChannel | undefined {
    return this.videoFrameChannel;
  }

  private channelFor(callback: BytesCallback): ByteChannel {
    return this.transport.createChannel((message: unknown) => {
      const bytes = bytesOf(message);
      if (bytes) callback(bytes);
    });
  }

  // Events.
  on = <T = unknown>(name: string, callback: EventCallback<T>) => this.hub.on<T>(name, callback);
  emit = (name: string, payload?: unknown) => this.hub.emit(name, payload);
  once = <T = unknown>(name: string, options?: EventWaiterOptions<T>) => this.hub.once<T>(name, options);
  createEventWaiter = <T = unknown>(name: string, options?: EventWaiterOptions<T>) =>
    this.hub.createEventWaiter<T>(name, options);
  clear = () => this.hub.clear();

  // Media information.
  getMediaDetails = (path: string) => this.media.getMediaDetails(path);
  getMediaDetailsBatch = (paths: string[]) => this.media.getMediaDetailsBatch(paths);
  getMediaTaskCardBatch = (paths: string[], options: ThumbnailOptions) =>
    this.media.getMediaTaskCardBatch(paths, options);
  getImageDetails = (path: string) => this.media.getImageDetails(path);
  mapProbeToMediaDetails = (probe: MediaProbe) => mapProbeToMediaDetails(probe);
  normalizeMediaDetails = (path: string, details: MediaDetails) => normalizeMediaDetails(path, details);

  // Thumbnails.
  generateMediaThumbnail = (path: string, options: ThumbnailOptions, request?: ThumbnailRequestOptions) =>
    requestThumbnail(this.hub, this.command, path, options, request);

  async getMediaThumbnailSrc(path: string, options: ThumbnailOptions, request?: ThumbnailRequestOptions) {
    const result = await this.generateMediaThumbnail(path, options, request);
    if (result?.thumbnailPath) return this.transport.convertFileSrc(result.thumbnailPath);
    return result?.dataUrl || null;
  }

  // Files and folders.
  addFilesOrFolders = (options?: FilePickOptions) => this.files.addFilesOrFolders(options);
  getDirectoryToFiles = (paths: string[], extensions: string[], onRefused?: (path: string) => void) =>
    this.files.getDirectoryToFiles(paths, extensions, onRefused);
}

export { formatUnknownError } from './errors';
