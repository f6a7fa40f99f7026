import { configure } from '@testing-library/react';

// Every findBy and waitFor of the page tests waits up to this long for what it asserts.
// testing-library's own second is too short beside other work (a render then takes
// longer), and the limit stays well under the tests' own time-outs (20 s and more), so a
// run that is only slow passes and one whose element never comes still names it.
export const ASYNC_WAIT_MS = 10_000;

configure({ asyncUtilTimeout: ASYNC_WAIT_MS });
