import { describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import enCommon from '../../locales/en/common.json';
import zhCommon from '../../locales/zh/common.json';
import { BRIDGE_TEXT_KEYS, bridgeError, REFUSAL_KEYS, refusalKey } from './bridgeError';
import { CommandBridge } from './CommandBridge';
import { parseInvokeError } from './errors';

// Native failure text, the command called, the parsed error, and what the user is shown.
const CASES: [string, unknown, string, { code: string; context: string; message: string }, string][] = [
  [
    'a coded text',
    '[PARAM] token_endpoint is required',
    'auth_exchange_code',
    { code: 'PARAM', context: 'auth_exchange_code', message: 'token_endpoint is required' },
    'token_endpoint is required',
  ],
  [
    'no bracket',
    '文件不存在: /a.mp4',
    'generate_media_thumbnail',
    { code: 'INVOKE_ERROR', context: 'generate_media_thumbnail', message: '文件不存在: /a.mp4' },
    '文件不存在: /a.mp4',
  ],
  [
    'an empty message keeps the whole text',
    '[PLAYER] ',
    'audio_player_play',
    { code: 'PLAYER', context: 'audio_player_play', message: '[PLAYER] ' },
    '[PLAYER] ',
  ],
  [
    'a context inside the brackets wins over the command',
    '[JOIN:probe_media_info] task panicked',
    'get_media_info',
    { code: 'JOIN', context: 'probe_media_info', message: 'task panicked' },
    '后台任务执行异常，请稍后重试',
  ],
  [
    'a multi-line message does not match',
    '[HTTP] Token exchange failed with status 500: {\n"e":1}',
    'auth_exchange_code',
    {
      code: 'INVOKE_ERROR',
      context: 'auth_exchange_code',
      message: '[HTTP] Token exchange failed with status 500: {\n"e":1}',
    },
    '[HTTP] Token exchange failed with status 500: {\n"e":1}',
  ],
  [
    'a trailing line break does not match',
    '[PLAYER] stopped\n',
    'x',
    { code: 'INVOKE_ERROR', context: 'x', message: '[PLAYER] stopped\n' },
    '[PLAYER] stopped\n',
  ],
  [
    'the same text on one line is HTTP',
    '[HTTP] Token exchange failed with status 500: {"e":1}',
    'auth_exchange_code',
    { code: 'HTTP', context: 'auth_exchange_code', message: 'Token exchange failed with status 500: {"e":1}' },
    'Token exchange failed with status 500: {"e":1}',
  ],
  [
    'lower-case code is no code',
    '[param] x',
    'c',
    { code: 'INVOKE_ERROR', context: 'c', message: '[param] x' },
    '[param] x',
  ],
  [
    'an Error object gives its message',
    new Error('[PLAYER] 音频播放器未初始化'),
    'audio_player_play',
    { code: 'PLAYER', context: 'audio_player_play', message: '音频播放器未初始化' },
    '音频播放器未初始化',
  ],
  [
    'an absent failure',
    undefined,
    'c',
    { code: 'INVOKE_ERROR', context: 'c', message: 'Unknown invoke error' },
    'Unknown invoke error',
  ],
  [
    'an error without a message reads as text',
    new Error(''),
    'c',
    { code: 'INVOKE_ERROR', context: 'c', message: 'Error' },
    'Error',
  ],
  [
    'TASK_CANCEL ignores the message',
    '[TASK_CANCEL] db locked',
    'c',
    { code: 'TASK_CANCEL', context: 'c', message: 'db locked' },
    '任务取消失败，请稍后重试',
  ],
  [
    'TASK_CLEAR ignores the message',
    '[TASK_CLEAR] db locked',
    'c',
    { code: 'TASK_CLEAR', context: 'c', message: 'db locked' },
    '清空任务队列失败，请稍后重试',
  ],
  [
    'TASK_SUBMIT ignores the message',
    '[TASK_SUBMIT] db locked',
    'c',
    { code: 'TASK_SUBMIT', context: 'c', message: 'db locked' },
    '任务提交失败，请检查输入参数后重试',
  ],
  [
    'NETWORK ignores the message',
    '[NETWORK] timed out',
    'c',
    { code: 'NETWORK', context: 'c', message: 'timed out' },
    '网络异常，请检查网络连接后重试',
  ],
  [
    'PARSE ignores the message',
    '[PARSE] bad json',
    'c',
    { code: 'PARSE', context: 'c', message: 'bad json' },
    '响应解析失败，请稍后重试',
  ],
  [
    'THUMBNAIL uses the message',
    '[THUMBNAIL] 解码失败',
    'c',
    { code: 'THUMBNAIL', context: 'c', message: '解码失败' },
    '解码失败',
  ],
  [
    'an unknown code uses the message',
    '[MSE_STREAM] gone',
    'c',
    { code: 'MSE_STREAM', context: 'c', message: 'gone' },
    'gone',
  ],
];

describe('parseInvokeError and bridgeError', () => {
  it.each(CASES)('%s', (_, failure, command, parsed, shown) => {
    const error = parseInvokeError(failure, command);
    expect({ code: error.code, context: error.context, message: error.message }).toEqual(parsed);
    expect(error.name).toBe('BridgeInvokeError');
    if (typeof failure === 'string') expect(error.originalMessage).toBe(failure);
    expect(bridgeError(error)).toBe(shown);
  });

  it('falls back when nothing can be said', () => {
    expect(bridgeError()).toBe('操作失败，请稍后重试');
    expect(bridgeError(null, '任务提交失败')).toBe('任务提交失败');
    expect(bridgeError({ code: 'PLAYER', message: '' })).toBe('播放器操作失败，请重试');
    expect(bridgeError({ code: 'HTTP' })).toBe('服务端返回异常，请稍后重试');
    expect(bridgeError({ code: 'PARAM', message: '' })).toBe('参数错误，请检查后重试');
    expect(bridgeError({ code: 'THUMBNAIL', message: '' })).toBe('缩略图生成失败，请稍后重试');
    expect(bridgeError({ code: 'INVOKE_ERROR', message: '' }, '播放失败')).toBe('播放失败');
    expect(bridgeError({ code: 'toString', message: '' }, '打开文件失败')).toBe('打开文件失败');
  });
});

describe('invoke and the wrappers', () => {
  const bridge = (shell: FakeShell) => new CommandBridge(shell);

  it('rejects with the parsed error and leaves absent keys out', async () => {
    const shell = new FakeShell().handle('get_task_history', () => {
      throw '[JOIN:get_task_history] gone';
    });
    const error = await bridge(shell)
      .getTaskHistory({ keyword: 'a' })
      .catch((e) => e);
    expect(error).toMatchObject({ name: 'BridgeInvokeError', code: 'JOIN', message: 'gone' });
    expect(shell.calls[0].args).toEqual({ limit: 50, offset: 0, keyword: 'a' });
    expect(Object.keys(shell.calls[0].args!)).toEqual(['limit', 'offset', 'keyword']);
  });

  it('sends the argument objects the commands read', async () => {
    const shell = new FakeShell();
    for (const cmd of [
      'media_task_has_running_by_type',
      'media_task_clear_by_type_with_stop',
      'media_task_submit',
      'get_my_files',
      'video_player_get_size',
      'plugin:opener|reveal_item_in_dir',
      'report_client_log',
    ]) {
      shell.handle(cmd, () => (cmd === 'video_player_get_size' ? [1280, 720] : cmd === 'get_my_files' ? [] : true));
    }
    const b = bridge(shell);
    await b.hasRunningMediaTasksByType();
    await b.hasRunningMediaTasksByType('compress-video');
    await b.clearMediaTaskQueueByType();
    await b.clearMediaTaskQueueByType(true, 'watermark');
    await b.submitMediaTasks([{ type: 'watermark', args: { task_id: 't', input_path: '/a.mp4' } }]);
    await b.getMyFiles();
    await b.revealItemInDirFallback('/a/b.mp4');
    await b.reportClientLog({ level: 'error', category: 'js', message: 'm', stack: undefined });
    await expect(b.videoPlayerGetSize()).resolves.toEqual({ width: 1280, height: 720 });
    expect(shell.calls.map((c) => c.args)).toEqual([
      undefined,
      { taskType: 'compress-video' },
      { stopRunning: false },
      { stopRunning: true, taskType: 'watermark' },
      { tasks: [{ type: 'watermark', args: { task_id: 't', input_path: '/a.mp4' } }], priority: 'normal' },
      { limit: 10, offset: 0 },
      { paths: ['/a/b.mp4'] },
      { log: { level: 'error', category: 'js', message: 'm' } },
      undefined,
    ]);
  });

  it.each([
    [0, 5, 2, 1, true],
    [10, 11, 11, 10, true],
    [10, 10, 11, 10, false],
  ])('pages My Files (limit %i, %i answered)', async (limit, answered, asked, kept, hasMore) => {
    const shell = new FakeShell().handle('get_my_files', (args) =>
      Array.from({ length: answered }, (_, i) => ({ id: `${i}`, args })),
    );
    const page = await bridge(shell).getMyFilesPage({ limit, offset: 20, keyword: 'k' });
    expect(shell.calls[0].args).toEqual({ limit: asked, offset: 20, keyword: 'k' });
    expect([page.list.length, page.hasMore]).toEqual([kept, hasMore]);
  });

  it('hands channel messages over as exact buffers and forgets the frame channel after close', async () => {
    const shell = new FakeShell().handle('video_player_open', () => null).handle('video_player_close', () => null);
    const b = bridge(shell);
    const got: number[][] = [];
    await b.videoPlayerOpen({ path: '/v.mp4', preview: { width: 320, height: 180 } }, (bytes) =>
      got.push([...new Uint8Array(bytes)]),
    );
    expect(b.currentVideoFrameChannel).toBe(shell.channels[0]);
    const whole = new Uint8Array([1, 2, 3, 4, 5, 6]);
    shell.channels[0].onmessage(whole.subarray(2, 4) as unknown as ArrayBuffer);
    shell.channels[0].onmessage('not bytes' as unknown as ArrayBuffer);
    expect(got).toEqual([[3, 4]]);
    expect(shell.calls[0].args).toMatchObject({
      path: '/v.mp4',
      preview: { width: 320, height: 180 },
      frameChannel: shell.channels[0],
    });
    await b.videoPlayerClose();
    expect(b.currentVideoFrameChannel).toBeUndefined();
  });

  it('refuses every call outside the shell without calling anything', async () => {
    const shell = new FakeShell();
    shell.isDesktopShell = false;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(bridge(shell).getDeviceId()).rejects.toThrow('the desktop shell runtime is unavailable');
    expect(warn.mock.calls[0][0]).toContain('get_device_id');
    expect(shell.calls).toEqual([]);
    warn.mockRestore();
  });

  it('is one object per page', () => {
    expect(new CommandBridge()).toBe(CommandBridge.getInstance());
  });
});

describe('the failure texts of failed calls', () => {
  it('have a sentence in each language pack: English in the English one', () => {
    const en = enCommon.bridge_failure as Record<string, string>;
    const zh = zhCommon.bridge_failure as Record<string, string>;
    for (const key of [...Object.values(BRIDGE_TEXT_KEYS), ...REFUSAL_KEYS]) {
      expect(en[key], key).toMatch(/^[^\p{Script=Han}]+$/u);
      expect(zh[key], key).toMatch(/\p{Script=Han}/u);
    }
    for (const [literal, key] of Object.entries(BRIDGE_TEXT_KEYS)) expect(zh[key]).toBe(literal);
  });
});

describe('the native refusals the page words', () => {
  it.each([
    ['another dialog is still open: answer it first', 'dialog_busy'],
    ['  another dialog is still open: answer it first\n', 'dialog_busy'],
    ['another dialog is still open: answer it first, then more', undefined],
    // A picture too large for its card or its details, after whichever stage met it.
    ['无法打开输入文件: image too large: 40000x40000', 'picture_too_large'],
    ['无法解码图片: image too large: 40000x40000', 'picture_too_large'],
    ['图片过大，超出可用内存: 40000x40000', 'picture_too_large'],
    ['无法打开输入文件: /m/clip.mp4', undefined],
  ])('%j is the %s refusal', (text, key) => {
    expect(refusalKey(text)).toBe(key);
  });
});
