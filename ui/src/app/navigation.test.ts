import { describe, expect, it } from 'vitest';
import { isNavActive, quickAccessHrefFor, quickAccessRows, unreadBadgeText } from './navigation';
import { sidebarWidth } from './Sidebar';

describe('sidebar rules', () => {
  it('lists pinned entries in pin order, then recent ones not pinned, skipping unknown paths', () => {
    const rows = quickAccessRows(['/watermark', '/converter'], ['/converter', '/gone', '/denoise', '/watermark']);
    expect(rows.map((r) => `${r.item.href}:${r.pinned}`)).toEqual([
      '/watermark:true',
      '/converter:true',
      '/denoise:false',
    ]);
  });

  it.each([
    ['/', '/', true],
    ['/', '/tasks', false],
    ['/tasks', '/tasks/3', true],
    ['/my/files', '/my', false],
    [undefined, '/', false],
  ])('entry %s is active on %s: %s', (href, path, active) => expect(isNavActive(href, path)).toBe(active));

  it('finds the tool of a path, never My Files', () => {
    expect(quickAccessHrefFor('/converter/x')).toBe('/converter');
    expect(quickAccessHrefFor('/my/files')).toBeUndefined();
  });

  it.each([
    [0, undefined],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('badge of %i', (count, text) => expect(unreadBadgeText(count)).toBe(text));

  it('is 14rem in English, 12rem otherwise, 4.25rem collapsed', () => {
    expect([sidebarWidth(true, 'en-GB'), sidebarWidth(true, 'zh'), sidebarWidth(false, 'en')]).toEqual([
      '14rem',
      '12rem',
      '4.25rem',
    ]);
  });
});
