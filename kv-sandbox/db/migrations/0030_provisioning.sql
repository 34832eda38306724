-- Sign-up provisioning and the demo user.
--
-- Every new auth user gets: one master account (unique account number), one public
-- profile (names, country and avatar from the sign-up metadata), default UI
-- preferences, and one demo sub-account of 10,000 USD at 1:100 in hedge mode with
-- its funding ledger row.

-- Idempotent: a user who already has a master account is left alone.
create or replace function kv_meta.provision_user(p_user_id uuid) returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  meta      jsonb;
  v_master  uuid;
  v_sub     uuid;
  full_name text;
  first     text;
  last      text;
  country   text;
  avatar    text;
  lang      text;
begin
  select coalesce(u.raw_user_meta_data, '{}'::jsonb) into meta from auth.users u where u.id = p_user_id;
  if not found then
    raise exception 'no auth user %', p_user_id using errcode = 'foreign_key_violation';
  end if;

  insert into public.master_accounts (user_id) values (p_user_id)
  on conflict (user_id) do nothing
  returning id into v_master;
  if v_master is null then
    select m.id into v_master from public.master_accounts m where m.user_id = p_user_id;
    return v_master;
  end if;

  -- Social providers send full_name/name; the e-mail sign-up may send first/last.
  full_name := nullif(btrim(coalesce(meta ->> 'full_name', meta ->> 'name', '')), '');
  first := nullif(btrim(coalesce(meta ->> 'first_name', '')), '');
  last := nullif(btrim(coalesce(meta ->> 'last_name', '')), '');
  if first is null and last is null and full_name is not null then
    first := split_part(full_name, ' ', 1);
    last := nullif(btrim(substr(full_name, char_length(first) + 1)), '');
  end if;
  first := left(first, 100);
  last := left(last, 100);
  country := lower(btrim(coalesce(meta ->> 'country_code', '')));
  if country !~ '^[a-z]{2}$' then
    country := null;
  end if;
  avatar := meta ->> 'avatar_url';
  if avatar !~ '^https?://' or char_length(avatar) > 2048 then
    avatar := null;
  end if;
  lang := meta ->> 'language';
  if lang not in ('en', 'es', 'fr', 'zh', 'ru', 'pt', 'ar') then
    lang := null;
  end if;

  insert into public.user_public_profiles (user_id, first_name, last_name, display_name, country_code, avatar_url)
  values (p_user_id, first, last, nullif(btrim(concat_ws(' ', first, last)), ''), country, avatar)
  on conflict (user_id) do nothing;

  insert into public.user_ui_preferences (user_id, language) values (p_user_id, lang)
  on conflict (user_id) do nothing;

  insert into public.sub_accounts (master_account_id, account_type, account_mode, currency, display_currency,
                                   leverage, balance, demo_initial_balance, created_at)
  values (v_master, 'demo', 'hedge', 'USD', 'USD', 100, 10000, 10000, clock_timestamp())
  returning id into v_sub;

  insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment)
  values (v_master, v_sub, 'demo_funding', 10000, 'USD', 'Demo account funding');

  return v_master;
end
$$;

create or replace function kv_meta.on_auth_user_created() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  perform kv_meta.provision_user(new.id);
  return null;
end
$$;

drop trigger if exists on_auth_user_created_provision on auth.users;
create trigger on_auth_user_created_provision after insert on auth.users
  for each row execute function kv_meta.on_auth_user_created();

revoke all on function kv_meta.provision_user(uuid), kv_meta.on_auth_user_created() from public;

-- Moves money from the master wallet to one of its sub-accounts the way the engine
-- records transfers: an out row and an in row with the same amount, currency and
-- comment, written together.
create or replace function kv_meta.transfer_master_to_sub(p_master uuid, p_sub uuid, p_amount numeric)
returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_account text;
  v_login   bigint;
  v_comment text;
  v_now     timestamptz := clock_timestamp();
begin
  if p_amount is null or p_amount <= 0 then
    raise exception 'transfer amount must be positive' using errcode = 'invalid_parameter_value';
  end if;
  select m.account_number into v_account from public.master_accounts m where m.id = p_master for update;
  select s.login_number into v_login from public.sub_accounts s
   where s.id = p_sub and s.master_account_id = p_master for update;
  if v_account is null or v_login is null then
    raise exception 'sub-account % is not under master %', p_sub, p_master using errcode = 'foreign_key_violation';
  end if;
  v_comment := format('Internal transfer Master %s -> %s', v_account, v_login);
  update public.master_accounts set balance = balance - p_amount where id = p_master;
  update public.sub_accounts set balance = balance + p_amount where id = p_sub;
  insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment, created_at)
  values (p_master, null, 'internal_transfer_out', -p_amount, 'USD', v_comment, v_now),
         (p_master, p_sub, 'internal_transfer_in', p_amount, 'USD', v_comment, v_now);
end
$$;
revoke all on function kv_meta.transfer_master_to_sub(uuid, uuid, numeric) from public;

-- The launcher's demo user: creates it or resets its password, confirmed, with a
-- master account funded with 100,000 USD (once), two real sub-accounts holding
-- 10,000 USD each (moved from the master), and a demo sub-account. Safe to call on
-- every start; returns the user id.
create or replace function kv_meta.ensure_demo_user(p_email text, p_password text) returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_email  text := lower(btrim(coalesce(p_email, '')));
  v_id     uuid;
  v_hash   text;
  v_master uuid;
  v_tx     uuid;
  v_sub    uuid;
  v_real   integer;
begin
  if v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' or char_length(v_email) > 255 then
    raise exception 'demo e-mail is not an address' using errcode = 'invalid_parameter_value';
  end if;
  if coalesce(char_length(p_password), 0) < 8 or char_length(p_password) > 72 then
    raise exception 'demo password must have 8 to 72 characters' using errcode = 'invalid_parameter_value';
  end if;

  perform pg_advisory_xact_lock(hashtext('kv_meta.ensure_demo_user'));

  select u.id, u.encrypted_password into v_id, v_hash from auth.users u where lower(u.email) = v_email;
  if v_id is null then
    insert into auth.users (instance_id, aud, role, email, encrypted_password, email_confirmed_at,
                            raw_app_meta_data, raw_user_meta_data)
    values ('00000000-0000-0000-0000-000000000000', 'authenticated', 'authenticated', v_email,
            extensions.crypt(p_password, extensions.gen_salt('bf')), now(),
            '{"provider": "email", "providers": ["email"]}'::jsonb,
            '{"full_name": "Demo Trader", "first_name": "Demo", "last_name": "Trader",
              "country_code": "gb", "country": "United Kingdom", "language": "en"}'::jsonb)
    returning id into v_id;
    insert into auth.identities (provider_id, user_id, identity_data, provider, last_sign_in_at)
    values (v_id::text, v_id,
            jsonb_build_object('sub', v_id::text, 'email', v_email, 'email_verified', true),
            'email', null);
  else
    if v_hash is null or extensions.crypt(p_password, v_hash) <> v_hash then
      update auth.users set encrypted_password = extensions.crypt(p_password, extensions.gen_salt('bf'))
       where id = v_id;
    end if;
    update auth.users
       set email_confirmed_at = coalesce(email_confirmed_at, now()),
           banned_until = null,
           deleted_at = null,
           updated_at = now()
     where id = v_id;
  end if;

  v_master := kv_meta.provision_user(v_id);

  update public.master_accounts set kyc_status = 'approved', status = 'active'
   where id = v_master and (kyc_status <> 'approved' or status <> 'active');
  update public.user_public_profiles
     set first_name = coalesce(first_name, 'Demo'),
         last_name = coalesce(last_name, 'Trader'),
         display_name = coalesce(display_name, 'Demo Trader'),
         username = coalesce(username, case when public.is_username_available('demo_trader') then 'demo_trader' end)
   where user_id = v_id;

  if not exists (select 1 from public.transactions t
                  where t.master_account_id = v_master and t.provider = 'manual'
                    and t.provider_reference = 'demo-initial-funding') then
    insert into public.transactions (master_account_id, provider, provider_reference, description,
                                     amount, currency, status, completed_at)
    values (v_master, 'manual', 'demo-initial-funding', 'Initial funding of the demo account',
            100000, 'USD', 'completed', now())
    returning id into v_tx;
    insert into public.account_ledger (master_account_id, type, amount, currency, reference_id, comment, created_at)
    values (v_master, 'deposit', 100000, 'USD', v_tx::text, 'Bank transfer deposit', clock_timestamp());
    update public.master_accounts set balance = balance + 100000 where id = v_master;
  end if;

  select count(*) into v_real from public.sub_accounts s
   where s.master_account_id = v_master and s.account_type = 'real' and s.status <> 'closed';
  while v_real < 2 loop
    -- Distinct creation times keep "first real sub-account" well defined.
    insert into public.sub_accounts (master_account_id, account_type, account_mode, currency, display_currency,
                                     leverage, created_at)
    values (v_master, 'real', 'hedge', 'USD', 'USD', case when v_real = 0 then 100 else 500 end, clock_timestamp())
    returning id into v_sub;
    perform kv_meta.transfer_master_to_sub(v_master, v_sub, 10000);
    v_real := v_real + 1;
  end loop;

  if not exists (select 1 from public.sub_accounts s
                  where s.master_account_id = v_master and s.account_type = 'demo' and s.status <> 'closed') then
    insert into public.sub_accounts (master_account_id, account_type, account_mode, currency, display_currency,
                                     leverage, balance, demo_initial_balance, created_at)
    values (v_master, 'demo', 'hedge', 'USD', 'USD', 100, 10000, 10000, clock_timestamp())
    returning id into v_sub;
    insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment)
    values (v_master, v_sub, 'demo_funding', 10000, 'USD', 'Demo account funding');
  end if;

  return v_id;
end
$$;

revoke all on function kv_meta.ensure_demo_user(text, text) from public;
grant execute on function kv_meta.ensure_demo_user(text, text) to service_role;
