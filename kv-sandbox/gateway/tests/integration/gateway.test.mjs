// The gateway driven by the official Supabase client against a throwaway
// sandbox (or the one named by KV_SANDBOX_JSON).
import { after, before } from 'node:test';

import { authSuite } from './auth.suite.mjs';
import { badInputSuite } from './bad_input.suite.mjs';
import { startSandbox } from './harness.mjs';
import { realtimeSuite } from './realtime.suite.mjs';
import { restSuite } from './rest.suite.mjs';
import { securitySuite } from './security.suite.mjs';
import { storageSuite } from './storage.suite.mjs';

const sb = {};
// A sandbox started here gets no grace for reused refresh tokens, so the
// theft rule can be seen at once.
process.env.KV_AUTH_REFRESH_REUSE_SECONDS ??= '0';
before(() => Object.assign(sb, startSandbox()));
after(() => sb.stop?.());

authSuite(sb);
restSuite(sb);
storageSuite(sb);
realtimeSuite(sb);
badInputSuite(sb);
securitySuite(sb);
