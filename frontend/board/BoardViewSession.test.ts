import { expectTypeOf, it } from 'vitest';
import type { BoardSession } from '../model/BoardSession.ts';
import type { BoardViewSession } from './BoardViewSession.ts';

// The view depends on a narrow view of the session so its tests can use a
// stand-in; the typecheck proves the real session still fits it.
it('the board session offers everything the board view uses', () => {
  expectTypeOf<BoardSession>().toExtend<BoardViewSession>();
});
