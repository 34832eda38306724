-- Platform: API roles, extensions, the auth schema (a Supabase-compatible auth.users)
-- and the claim helpers auth.uid(), auth.role(), auth.jwt(), auth.email().
--
-- Everything here is guarded so that the file also applies to a hosted Supabase
-- project, where these objects already exist and belong to other roles.
--
-- Request model: the gateway runs each REST request in a transaction as
-- `authenticator`, switches with SET LOCAL ROLE to the role named by the JWT and
-- stores the claims with set_config('request.jwt.claims', <json>, true).

-- Roles -----------------------------------------------------------------------
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    -- The launcher sets the password; without one the role cannot log in.
    create role authenticator login noinherit;
  end if;
end
$$;

-- Where the membership already exists (hosted projects) nothing needs granting.
do $$
declare
  r text;
begin
  foreach r in array array['anon', 'authenticated', 'service_role'] loop
    if not pg_has_role('authenticator', r, 'member') then
      execute format('grant %I to authenticator', r);
    end if;
  end loop;
end
$$;

-- Extensions live in their own schema, as on hosted Supabase; code calls them
-- qualified (extensions.crypt, extensions.gen_salt).
create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;
create extension if not exists "uuid-ossp" with schema extensions;
grant usage on schema extensions to anon, authenticated, service_role;

-- Sessions of this database also find unqualified crypt()/gen_salt(), as they do
-- on Supabase, so peers may write crypt(p, encrypted_password) = encrypted_password.
do $$
begin
  execute format('alter database %I set search_path = "$user", public, extensions',
                 current_database());
exception when insufficient_privilege then
  raise notice 'search_path of the database left as it is';
end
$$;

-- Private schema of this project: migration bookkeeping, sequences, helpers that
-- row-level security policies call, seed tables read by the engine.
create schema if not exists kv_meta;
revoke all on schema kv_meta from public;
grant usage on schema kv_meta to anon, authenticated, service_role;

-- Auth schema -------------------------------------------------------------------
create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;

create table if not exists auth.users (
  instance_id                 uuid,
  id                          uuid primary key default gen_random_uuid(),
  aud                         varchar(255) default 'authenticated',
  role                        varchar(255) default 'authenticated',
  email                       varchar(255),
  encrypted_password          varchar(255),
  email_confirmed_at          timestamptz,
  invited_at                  timestamptz,
  confirmation_token          varchar(255) default '',
  confirmation_sent_at        timestamptz,
  recovery_token              varchar(255) default '',
  recovery_sent_at            timestamptz,
  email_change_token_new      varchar(255) default '',
  email_change                varchar(255) default '',
  email_change_sent_at        timestamptz,
  last_sign_in_at             timestamptz,
  raw_app_meta_data           jsonb not null default '{}'::jsonb,
  raw_user_meta_data          jsonb not null default '{}'::jsonb,
  is_super_admin              boolean,
  created_at                  timestamptz not null default now(),
  updated_at                  timestamptz not null default now(),
  phone                       text unique default null,
  phone_confirmed_at          timestamptz,
  phone_change                text default '',
  phone_change_token          varchar(255) default '',
  phone_change_sent_at        timestamptz,
  confirmed_at                timestamptz generated always as (least(email_confirmed_at, phone_confirmed_at)) stored,
  email_change_token_current  varchar(255) default '',
  email_change_confirm_status smallint default 0
                              check (email_change_confirm_status >= 0 and email_change_confirm_status <= 2),
  banned_until                timestamptz,
  reauthentication_token      varchar(255) default '',
  reauthentication_sent_at    timestamptz,
  is_sso_user                 boolean not null default false,
  deleted_at                  timestamptz,
  is_anonymous                boolean not null default false
);


-- Linked sign-in identities (email, google, facebook), as Supabase keeps them.
create table if not exists auth.identities (
  id              uuid primary key default gen_random_uuid(),
  provider_id     text not null,
  user_id         uuid not null references auth.users (id) on delete cascade,
  identity_data   jsonb not null default '{}'::jsonb,
  provider        text not null,
  last_sign_in_at timestamptz,
  created_at      timestamptz not null default now(),
  updated_at      timestamptz not null default now(),
  email           text generated always as (lower(identity_data ->> 'email')) stored,
  unique (provider_id, provider)
);
create index if not exists identities_user_id_idx on auth.identities (user_id);

-- Indexes and rights on our own auth tables only: on a hosted project they
-- belong to the auth service, which keeps its own.
do $$
begin
  if (select pg_get_userbyid(c.relowner) from pg_class c where c.oid = 'auth.users'::regclass) = current_user then
    -- One account per address whatever its case; the gateway stores addresses lower-cased.
    create unique index if not exists users_email_lower_key
      on auth.users (lower(email)) where email is not null and is_sso_user = false;
    create index if not exists users_confirmation_token_idx
      on auth.users (confirmation_token) where confirmation_token <> '';
    create index if not exists users_recovery_token_idx
      on auth.users (recovery_token) where recovery_token <> '';
    -- Nobody but the owner and service_role reads credentials.
    revoke all on auth.users, auth.identities from public, anon, authenticated;
    grant all on auth.users, auth.identities to service_role;
  end if;
end
$$;

-- Claim helpers -----------------------------------------------------------------
-- Created only when absent: on Supabase they exist and belong to the auth admin.
do $$
begin
  if to_regprocedure('auth.jwt()') is null then
    execute $f$
      create function auth.jwt() returns jsonb
      language sql stable
      as $b$
        select coalesce(
          nullif(current_setting('request.jwt.claim', true), ''),
          nullif(current_setting('request.jwt.claims', true), '')
        )::jsonb
      $b$
    $f$;
  end if;
  if to_regprocedure('auth.uid()') is null then
    execute $f$
      create function auth.uid() returns uuid
      language sql stable
      as $b$
        select coalesce(
          nullif(current_setting('request.jwt.claim.sub', true), ''),
          nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'
        )::uuid
      $b$
    $f$;
  end if;
  if to_regprocedure('auth.role()') is null then
    execute $f$
      create function auth.role() returns text
      language sql stable
      as $b$
        select coalesce(
          nullif(current_setting('request.jwt.claim.role', true), ''),
          nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role'
        )::text
      $b$
    $f$;
  end if;
  if to_regprocedure('auth.email()') is null then
    execute $f$
      create function auth.email() returns text
      language sql stable
      as $b$
        select coalesce(
          nullif(current_setting('request.jwt.claim.email', true), ''),
          nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email'
        )::text
      $b$
    $f$;
  end if;
end
$$;

grant execute on function auth.uid(), auth.role(), auth.jwt(), auth.email()
  to anon, authenticated, service_role;

-- Tables created later in public get no implicit rights: every table states its
-- own grants next to its row-level security. service_role sees everything.
alter default privileges in schema public revoke all on tables from public;
alter default privileges in schema public revoke execute on functions from public;
alter default privileges in schema public grant all on tables to service_role;
alter default privileges in schema public grant all on sequences to service_role;
alter default privileges in schema public grant execute on functions to service_role;
