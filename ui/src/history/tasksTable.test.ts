import { describe, expect, it } from 'vitest';
import { formatClock } from '../lib/format';
import { INITIAL_SORT, historyQuery, nextSort, rowSeconds } from './tasksTable';

describe('history query', () => {
  it('asks for 11 rows from page × 10 with the trimmed keyword', () => {
    expect(historyQuery(0, INITIAL_SORT, '')).toEqual({
      limit: 11,
      offset: 0,
      keyword: undefined,
      sortBy: 'created_at',
      sortOrder: 'desc',
    });
    expect(historyQuery(2, { id: 'output_name', desc: false }, '  holiday ')).toEqual({
      limit: 11,
      offset: 20,
      keyword: 'holiday',
      sortBy: 'output_name',
      sortOrder: 'asc',
    });
    expect(historyQuery(0, { id: 'status', desc: false }, '').sortBy).toBe('created_at');
  });

  it('toggles ascending to descending only on the same column', () => {
    const byName = nextSort(INITIAL_SORT, 'output_name');
    expect(byName).toEqual({ id: 'output_name', desc: false });
    expect(nextSort(byName, 'output_name')).toEqual({ id: 'output_name', desc: true });
    expect(nextSort({ id: 'output_name', desc: true }, 'output_name')).toEqual({ id: 'output_name', desc: false });
    expect(nextSort(INITIAL_SORT, 'created_at')).toEqual({ id: 'created_at', desc: false });
  });
});

describe('row duration', () => {
  it.each([
    [
      'finished, mixed units',
      { status: 'finished', created_at: 1_700_000_000, finished_at: 1_700_000_075_000 },
      0,
      '0:1:15',
    ],
    ['finished without an end', { status: 'finished', created_at: 1_700_000_000_000, finished_at: 0 }, 0, '0:0:0'],
    [
      'processing since 3725 s',
      { status: 'processing', created_at: 1_000_000, finished_at: 0 },
      1_000_000 + 3_725_400,
      '1:2:5',
    ],
    ['idle started in the future', { status: 'idle', created_at: 5_000, finished_at: 0 }, 1_000, '0:0:0'],
  ])('%s', (_, row, now, text) => expect(formatClock(rowSeconds(row, now))).toBe(text));
});
