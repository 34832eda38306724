-- Gateway: log-in sessions, rotating refresh tokens and social sign-in flows.
-- Only the gateway (connected as kv_admin) reads or writes these tables.
-- Refresh tokens and flow secrets are stored as SHA-256 hashes, never in clear.

create table if not exists auth.sessions (
  id         uuid primary key default gen_random_uuid(),
  user_id    uuid not null references auth.users (id) on delete cascade,
  aal        text not null default 'aal1',
  amr        text not null default 'password',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  not_after  timestamptz
);
create index if not exists sessions_user_idx on auth.sessions (user_id);

create table if not exists auth.refresh_tokens (
  id         bigserial primary key,
  token      text not null unique,  -- sha256 hex of the token handed out
  user_id    uuid not null references auth.users (id) on delete cascade,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  parent     text,                  -- sha256 hex of the token it replaced
  revoked    boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session_idx on auth.refresh_tokens (session_id);

-- One social sign-in between the consent page and the redirect: the state the
-- consent form posts back, then (for PKCE clients) the code they exchange.
create table if not exists auth.flow_state (
  id                    uuid primary key default gen_random_uuid(),
  state_hash            text not null unique,
  auth_code_hash        text unique,
  provider              text not null,
  redirect_to           text not null,
  code_challenge        text,
  code_challenge_method text,
  user_id               uuid references auth.users (id) on delete cascade,
  created_at            timestamptz not null default now()
);

revoke all on auth.sessions, auth.refresh_tokens, auth.flow_state from public, anon, authenticated;
grant all on auth.sessions, auth.refresh_tokens, auth.flow_state to service_role;

-- The user record as the auth API returns it.
create or replace function auth.user_json(p_user_id uuid) returns jsonb
language sql stable set search_path = '' as $$
  select jsonb_build_object(
    'id', u.id,
    'aud', coalesce(u.aud, 'authenticated'),
    'role', coalesce(u.role, 'authenticated'),
    'email', u.email,
    'email_confirmed_at', u.email_confirmed_at,
    'phone', coalesce(u.phone, ''),
    'confirmation_sent_at', u.confirmation_sent_at,
    'confirmed_at', u.confirmed_at,
    'recovery_sent_at', u.recovery_sent_at,
    'new_email', nullif(u.email_change, ''),
    'email_change_sent_at', u.email_change_sent_at,
    'last_sign_in_at', u.last_sign_in_at,
    'app_metadata', u.raw_app_meta_data,
    'user_metadata', u.raw_user_meta_data,
    'identities', coalesce((
      select jsonb_agg(jsonb_build_object(
        'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id,
        'identity_data', i.identity_data, 'provider', i.provider, 'email', i.email,
        'last_sign_in_at', i.last_sign_in_at, 'created_at', i.created_at, 'updated_at', i.updated_at)
        order by i.created_at)
      from auth.identities i where i.user_id = u.id), '[]'::jsonb),
    'created_at', u.created_at,
    'updated_at', u.updated_at,
    'is_anonymous', u.is_anonymous)
  from auth.users u where u.id = p_user_id
$$;
revoke all on function auth.user_json(uuid) from public;
