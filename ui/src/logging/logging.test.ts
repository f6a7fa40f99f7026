import { describe, expect, it, vi } from 'vitest';
import type { ClientLogInput } from '../bridge/types';
import { ClientErrorLogger } from './ClientErrorLogger';
import { installConsoleForwarding } from './consoleForwarding';

function listeningLogger() {
  const sent: ClientLogInput[] = [];
  const logger = new ClientErrorLogger(async (log) => {
    sent.push(log);
  });
  logger.listen(window);
  return { logger, sent };
}

function rejection(reason: unknown) {
  const event = new Event('unhandledrejection', { cancelable: true }) as PromiseRejectionEvent;
  Object.defineProperty(event, 'reason', { value: reason });
  window.dispatchEvent(event);
  return event;
}

describe('client error logger', () => {
  it('records resource failures with the element markup and script errors with their stack', () => {
    const { logger, sent } = listeningLogger();
    const img = document.createElement('img');
    img.setAttribute('src', 'missing.png');
    document.body.append(img);
    img.dispatchEvent(new Event('error'));
    const failure = new Error('boom');
    window.dispatchEvent(new ErrorEvent('error', { message: 'Uncaught Error: boom', error: failure }));
    expect(logger.getLogs().map((e) => [e.type, e.message])).toEqual([
      ['resource', 'Resource load failed: IMG'],
      ['js', 'Uncaught Error: boom'],
    ]);
    expect(sent[0]).toMatchObject({
      level: 'error',
      category: 'resource',
      meta: { target: '<img src="missing.png">' },
    });
    expect(sent[1].stack).toBe(failure.stack);
    expect(sent[1]).not.toHaveProperty('meta', expect.anything());
  });

  it('skips a thumbnail abort, marking it handled, and records other rejections', () => {
    const { logger } = listeningLogger();
    for (const text of [
      'generateMediaThumbnail failed: Event "media_thumbnail" aborted: x | detail={}',
      'AbortError: signal is aborted without reason',
    ]) {
      expect(rejection(new Error(text)).defaultPrevented).toBe(true);
    }
    const plain = rejection('plain text reason');
    expect(plain.defaultPrevented).toBe(false);
    expect(logger.getLogs()).toEqual([
      expect.objectContaining({ type: 'promise', message: 'plain text reason', stack: undefined }),
    ]);
  });

  it("never reports the media server's token, neither in the markup nor in the texts", () => {
    const token = 'ab12'.repeat(16);
    const base = `http://127.0.0.1:40123/${token}/`;
    window.__NOLU_MEDIA_BASE__ = base;
    try {
      const { logger, sent } = listeningLogger();
      const video = document.createElement('video');
      video.setAttribute('src', `${base}%2Fhome%2Fme%2Fclip.mp4`);
      document.body.append(video);
      video.dispatchEvent(new Event('error'));
      rejection(new Error(`MEDIA_ERR_SRC_NOT_SUPPORTED ${base}x.mp4 (${token})`));
      logger.log({ type: 'js', message: `http://127.0.0.1:5/${'f'.repeat(64)}/a`, url: base, timestamp: 1 });
      expect(sent).toHaveLength(3);
      for (const record of [...sent, ...logger.getLogs()]) expect(JSON.stringify(record)).not.toContain(token);
      expect(sent[0].meta).toEqual({
        target: '<video src="http://127.0.0.1:40123/[redacted]/%2Fhome%2Fme%2Fclip.mp4"></video>',
      });
      expect(sent[1].message).toBe('MEDIA_ERR_SRC_NOT_SUPPORTED http://127.0.0.1:40123/[redacted]/x.mp4 ([redacted])');
      expect(sent[2].message).toBe('http://127.0.0.1:5/[redacted]/a');
      video.remove();
    } finally {
      delete window.__NOLU_MEDIA_BASE__;
    }
  });

  it('keeps the last fifty and survives a failing report', () => {
    const logger = new ClientErrorLogger(() => Promise.reject(new Error('no shell')));
    for (let i = 1; i <= 51; i++) logger.log({ type: 'js', message: `e${i}`, url: 'u', timestamp: i });
    expect(logger.getLogs()).toHaveLength(50);
    expect(logger.getLogs()[0].message).toBe('e2');
  });
});

describe('console forwarding', () => {
  it('forwards debug, info, warn and error with their levels after writing them as usual', async () => {
    const written: unknown[][] = [];
    const fake = {
      debug: (...a: unknown[]) => written.push(['debug', ...a]),
      info: (...a: unknown[]) => written.push(['info', ...a]),
      warn: (...a: unknown[]) => written.push(['warn', ...a]),
      error: (...a: unknown[]) => written.push(['error', ...a]),
      log: (...a: unknown[]) => written.push(['log', ...a]),
    } as unknown as Console;
    const sent: [number, string][] = [];
    installConsoleForwarding(async (level, message) => {
      sent.push([level, message]);
      fake.warn('a send that writes to the console is not sent again');
    }, fake);
    fake.warn('careful', { a: 1 });
    fake.debug('d');
    fake.info('i');
    fake.error('e', 2);
    fake.log('only here');
    expect(sent).toEqual([
      [4, 'careful\n[object Object]'],
      [2, 'd'],
      [3, 'i'],
      [5, 'e\n2'],
    ]);
    expect(written[0]).toEqual(['warn', 'careful', { a: 1 }]);
    expect(written.filter((w) => w[0] === 'log')).toHaveLength(1);
  });

  it('forwards a media address without its token', () => {
    const fake = { debug() {}, info() {}, warn() {}, error() {} } as unknown as Console;
    const sent: string[] = [];
    installConsoleForwarding(async (_level, message) => {
      sent.push(message);
    }, fake);
    fake.error('preview failed', `http://127.0.0.1:9/${'0a'.repeat(32)}/clip.mp4`);
    expect(sent).toEqual(['preview failed\nhttp://127.0.0.1:9/[redacted]/clip.mp4']);
  });

  it('drops a refused send silently', () => {
    const fake = { debug() {}, info() {}, warn() {}, error: vi.fn() } as unknown as Console;
    installConsoleForwarding(() => Promise.reject(new Error('no log facility')), fake);
    expect(() => fake.error('x')).not.toThrow();
  });
});
