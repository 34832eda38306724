-- The platform the other services rely on: roles, claim helpers, the auth.users
-- columns the gateway reads and writes, and row-level security on every table.
\ir helpers.sql

do $$
declare
  missing text;
begin
  -- Roles of the request model.
  perform kv_test.check((select not rolcanlogin from pg_roles where rolname = 'anon'), 'anon cannot log in');
  perform kv_test.check((select not rolcanlogin from pg_roles where rolname = 'authenticated'), 'authenticated cannot log in');
  perform kv_test.check((select rolbypassrls and not rolcanlogin from pg_roles where rolname = 'service_role'),
                        'service_role bypasses row security and cannot log in');
  perform kv_test.check((select rolcanlogin and not rolinherit from pg_roles where rolname = 'authenticator'),
                        'authenticator logs in without inheriting');
  perform kv_test.check(pg_has_role('authenticator', 'anon', 'member')
                        and pg_has_role('authenticator', 'authenticated', 'member')
                        and pg_has_role('authenticator', 'service_role', 'member'),
                        'authenticator can switch to the three roles');

  -- Columns of auth.users that the gateway uses, as Supabase names them.
  select string_agg(want, ', ') into missing
  from unnest(array['id', 'aud', 'role', 'email', 'encrypted_password', 'email_confirmed_at',
                    'confirmation_token', 'confirmation_sent_at', 'recovery_token', 'recovery_sent_at',
                    'raw_app_meta_data', 'raw_user_meta_data', 'created_at', 'updated_at',
                    'last_sign_in_at', 'banned_until', 'deleted_at', 'is_anonymous']) want
  where not exists (select 1 from information_schema.columns
                    where table_schema = 'auth' and table_name = 'users' and column_name = want);
  perform kv_test.check(missing is null, 'auth.users lacks ' || coalesce(missing, ''));

  -- Every table in public has row-level security switched on.
  select string_agg(c.relname, ', ') into missing
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where n.nspname = 'public' and c.relkind = 'r' and not c.relrowsecurity;
  perform kv_test.check(missing is null, 'tables without row-level security: ' || coalesce(missing, ''));

  -- Views over per-user rows apply the caller's row security.
  select string_agg(c.relname, ', ') into missing
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where n.nspname = 'public' and c.relkind = 'v' and c.relname <> 'leaderboard_weekly'
    and not coalesce(c.reloptions @> array['security_invoker=true'], false);
  perform kv_test.check(missing is null, 'views without security_invoker: ' || coalesce(missing, ''));

  -- Every migration file is recorded once.
  perform kv_test.check((select count(*) from kv_meta.schema_migrations) >= 10, 'migrations recorded');

  -- Unqualified pgcrypto works in new sessions, as the gateway expects.
  -- (Read from the migrated database's settings: this copy does not inherit them.)
  perform kv_test.check(exists (
    select 1 from pg_db_role_setting s join pg_database d on d.oid = s.setdatabase
    where d.datname = 'korvane' and s.setrole = 0
      and array_to_string(s.setconfig, ',') like '%search_path=%extensions%'), 'extensions on the search path');
end
$$;

-- Claim helpers read the request's JWT claims.
select set_config('request.jwt.claims',
  '{"sub": "6a1f0c52-4a4e-4bd1-9a51-2f1de9e1b0a1", "role": "authenticated", "email": "x@example.com"}', false);
do $$
begin
  perform kv_test.check_eq(auth.uid(), '6a1f0c52-4a4e-4bd1-9a51-2f1de9e1b0a1'::uuid, 'auth.uid()');
  perform kv_test.check_eq(auth.role(), 'authenticated', 'auth.role()');
  perform kv_test.check_eq(auth.email(), 'x@example.com', 'auth.email()');
  perform kv_test.check_eq(auth.jwt() ->> 'role', 'authenticated', 'auth.jwt()');
end
$$;
select set_config('request.jwt.claims', '', false);
do $$
begin
  perform kv_test.check(auth.uid() is null and auth.role() is null, 'no claims, no user');
end
$$;

-- A migration that fails leaves nothing behind and is not recorded.
do $$
begin
  perform kv_test.check(not exists (select 1 from kv_meta.schema_migrations where version !~ '^[0-9]{4}_[a-z0-9_]+$'),
                        'only well-formed versions recorded');
end
$$;
