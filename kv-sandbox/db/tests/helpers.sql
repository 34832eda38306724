-- Test helpers, loaded by each test file with \ir helpers.sql. They live in the
-- throwaway test database only.
\set ON_ERROR_STOP on
set client_min_messages = warning;

create schema if not exists kv_test;
grant usage on schema kv_test to public;
alter default privileges in schema kv_test grant select on tables to public;

-- Signs a user up the way the gateway does: a row in auth.users.
create or replace function kv_test.new_user(p_email text, p_meta jsonb default '{}'::jsonb) returns uuid
language sql as $$
  insert into auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data)
  values (lower(p_email), extensions.crypt('password-1', extensions.gen_salt('bf', 4)), now(), p_meta)
  returning id
$$;

-- Continues the session as the gateway would for this user's request.
create or replace function kv_test.act_as(p_user uuid) returns void
language plpgsql as $$
begin
  perform set_config('request.jwt.claims',
    json_build_object('sub', p_user, 'role', 'authenticated', 'aud', 'authenticated')::text, false);
  execute 'set role authenticated';
end
$$;

create or replace function kv_test.act_as_admin() returns void
language plpgsql as $$
begin
  execute 'reset role';
  perform set_config('request.jwt.claims', '', false);
end
$$;

create or replace function kv_test.check(p_ok boolean, p_what text) returns void
language plpgsql as $$
begin
  if p_ok is not true then
    raise exception 'check failed: %', p_what;
  end if;
end
$$;

create or replace function kv_test.check_eq(p_got anyelement, p_want anyelement, p_what text) returns void
language plpgsql as $$
begin
  if p_got is distinct from p_want then
    raise exception 'check failed: % (got %, want %)', p_what, p_got, p_want;
  end if;
end
$$;

-- Runs p_sql and expects it to fail with SQLSTATE p_state (and, when given, a
-- message or constraint containing p_text). Returns the error message.
create or replace function kv_test.expect_error(p_sql text, p_state text, p_what text, p_text text default null)
returns text
language plpgsql as $$
declare
  v_state text;
  v_msg text;
  v_constraint text;
begin
  begin
    execute p_sql;
  exception when others then
    get stacked diagnostics v_state = returned_sqlstate, v_msg = message_text, v_constraint = constraint_name;
    if v_state <> p_state then
      raise exception 'check failed: % — expected SQLSTATE %, got % (%)', p_what, p_state, v_state, v_msg;
    end if;
    if p_text is not null and position(p_text in coalesce(v_msg, '') || ' ' || coalesce(v_constraint, '')) = 0 then
      raise exception 'check failed: % — error "%" (constraint %) does not mention %', p_what, v_msg, v_constraint, p_text;
    end if;
    return v_msg;
  end;
  raise exception 'check failed: % — statement succeeded: %', p_what, p_sql;
end
$$;

-- Rows changed by p_sql (update/delete).
create or replace function kv_test.row_count(p_sql text) returns bigint
language plpgsql as $$
declare
  n bigint;
begin
  execute p_sql;
  get diagnostics n = row_count;
  return n;
end
$$;

grant execute on all functions in schema kv_test to public;
