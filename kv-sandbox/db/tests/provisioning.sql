-- Sign-up provisioning and the launcher's demo user.
\ir helpers.sql

-- A table of sign-ups: metadata in, profile fields out.
create table kv_test.signup_case (
  email      text primary key,
  meta       jsonb not null,
  first_name text,
  last_name  text,
  country    text,
  avatar     text,
  language   text
);
insert into kv_test.signup_case values
  ('plain@example.com', '{"country_code": "ES", "country": "Spain", "language": "es"}', null, null, 'es', null, 'es'),
  ('social@example.com', '{"full_name": "Ana María López", "avatar_url": "https://cdn.example.com/a.png"}',
   'Ana', 'María López', null, 'https://cdn.example.com/a.png', null),
  ('names@example.com', '{"first_name": " Li ", "last_name": "Wei", "name": "ignored", "country_code": "cn"}',
   'Li', 'Wei', 'cn', null, null),
  ('hostile@example.com', '{"country_code": "zz'');--", "avatar_url": "javascript:alert(1)", "language": "xx"}',
   null, null, null, null, null),
  ('empty@example.com', '{}', null, null, null, null, null);

do $$
declare
  c record;
  uid uuid;
  p record;
  n bigint;
begin
  for c in select * from kv_test.signup_case loop
    uid := kv_test.new_user(c.email, c.meta);

    select count(*) into n from public.master_accounts where user_id = uid;
    perform kv_test.check_eq(n, 1::bigint, c.email || ': one master account');
    perform kv_test.check((select status = 'active' and kyc_status = 'pending' and currency = 'USD'
                                  and account_number ~ '^[0-9]{8}$'
                           from public.master_accounts where user_id = uid), c.email || ': master defaults');

    select * into p from public.user_public_profiles where user_id = uid;
    perform kv_test.check(found, c.email || ': profile row');
    perform kv_test.check_eq(p.first_name, c.first_name, c.email || ': first name');
    perform kv_test.check_eq(p.last_name, c.last_name, c.email || ': last name');
    perform kv_test.check_eq(p.country_code, c.country, c.email || ': country');
    perform kv_test.check_eq(p.avatar_url, c.avatar, c.email || ': avatar');
    perform kv_test.check(p.username is null, c.email || ': no username yet');
    perform kv_test.check_eq((select language from public.user_ui_preferences where user_id = uid), c.language,
                             c.email || ': language preference');

    -- One demo sub-account: 10,000 USD at 1:100, hedge mode, funded in the ledger.
    perform kv_test.check((
      select count(*) = 1
         and bool_and(s.account_type = 'demo' and s.account_mode = 'hedge' and s.leverage = 100
                      and s.currency = 'USD' and s.display_currency = 'USD' and s.balance = 10000
                      and s.demo_initial_balance = 10000 and s.status = 'active')
      from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id
      where m.user_id = uid), c.email || ': demo sub-account');
    perform kv_test.check((
      select count(*) = 1 and sum(l.amount) = 10000
      from public.account_ledger l join public.master_accounts m on m.id = l.master_account_id
      where m.user_id = uid and l.type = 'demo_funding' and l.sub_account_id is not null), c.email || ': demo funding row');
  end loop;

  -- Numbers are unique across users.
  perform kv_test.check((select count(distinct account_number) = count(*) from public.master_accounts), 'unique account numbers');
  perform kv_test.check((select count(distinct login_number) = count(*) from public.sub_accounts), 'unique login numbers');

  -- Provisioning twice changes nothing.
  perform kv_meta.provision_user((select id from auth.users where email = 'plain@example.com'));
  perform kv_test.check_eq((select count(*) from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id
                            join auth.users u on u.id = m.user_id where u.email = 'plain@example.com'), 1::bigint,
                           'provisioning is idempotent');

  -- Deleting the user removes everything that hangs off it.
  delete from auth.users where email = 'empty@example.com';
  perform kv_test.check(not exists (select 1 from public.master_accounts m left join auth.users u on u.id = m.user_id
                                    where u.id is null), 'no orphan master accounts');
end
$$;

-- The demo user: created confirmed, funded once, two real and one demo sub-account,
-- password reset on a later start, same id every time.
do $$
declare
  first_id uuid := kv_meta.ensure_demo_user('Demo@Korvane.test', 'first password');
  second_id uuid := kv_meta.ensure_demo_user('demo@korvane.test', 'second password');
  u record;
  v_master uuid;
begin
  perform kv_test.check_eq(first_id, second_id, 'same demo user on every start');
  select * into u from auth.users where id = first_id;
  perform kv_test.check_eq(u.email::text, 'demo@korvane.test', 'e-mail stored lower-cased');
  perform kv_test.check(u.email_confirmed_at is not null, 'demo user confirmed');
  perform kv_test.check(extensions.crypt('second password', u.encrypted_password) = u.encrypted_password, 'new password verifies');
  perform kv_test.check(extensions.crypt('first password', u.encrypted_password) <> u.encrypted_password, 'old password no longer verifies');
  perform kv_test.check(u.encrypted_password like '$2%', 'bcrypt hash');

  select id into v_master from public.master_accounts where user_id = first_id;
  perform kv_test.check_eq((select balance from public.master_accounts where id = v_master), 80000::numeric, 'master balance after funding the real accounts');
  perform kv_test.check_eq((select kyc_status from public.master_accounts where id = v_master), 'approved', 'demo user verified');
  perform kv_test.check_eq((select count(*) from public.sub_accounts where master_account_id = v_master and account_type = 'real'), 2::bigint, 'two real sub-accounts');
  perform kv_test.check_eq((select count(*) from public.sub_accounts where master_account_id = v_master and account_type = 'demo'), 1::bigint, 'one demo sub-account');
  perform kv_test.check((select bool_and(balance = 10000) from public.sub_accounts where master_account_id = v_master), 'every sub-account holds 10,000');
  perform kv_test.check_eq((select count(distinct created_at) from public.sub_accounts where master_account_id = v_master), 3::bigint, 'sub-accounts have distinct creation times');

  -- Money adds up: the ledger of the family equals the balances it holds.
  perform kv_test.check_eq(
    (select sum(amount) from public.account_ledger where master_account_id = v_master),
    (select m.balance + sum(s.balance) from public.master_accounts m join public.sub_accounts s on s.master_account_id = m.id
      where m.id = v_master group by m.balance),
    'ledger sums to the balances');
  -- Transfers come in out/in pairs with the same amount, currency and comment.
  perform kv_test.check((
    select bool_and(o.amount = -i.amount and o.currency = i.currency and o.sub_account_id is null)
    from public.account_ledger o
    join public.account_ledger i on i.comment = o.comment and i.type = 'internal_transfer_in'
    where o.type = 'internal_transfer_out' and o.master_account_id = v_master), 'transfer pairs');
  perform kv_test.check_eq((select count(*) from public.account_ledger where master_account_id = v_master and type = 'internal_transfer_out'), 2::bigint, 'one transfer per real account');
  perform kv_test.check((select username = 'demo_trader' and first_name = 'Demo' from public.user_public_profiles where user_id = first_id), 'demo profile');

  -- The deposit references its transactions row, as the history view expects.
  perform kv_test.check(exists (
    select 1 from public.account_ledger l join public.transactions t on t.id::text = l.reference_id
    where l.master_account_id = v_master and l.type = 'deposit' and t.status = 'completed'), 'deposit references its payment');

  -- Bad input is refused with a clear error and changes nothing.
  perform kv_test.expect_error($q$select kv_meta.ensure_demo_user('not an address', 'long enough')$q$, '22023', 'bad e-mail');
  perform kv_test.expect_error($q$select kv_meta.ensure_demo_user('x@example.com', 'short')$q$, '22023', 'short password');
  perform kv_test.expect_error($q$select kv_meta.ensure_demo_user('x@example.com', null)$q$, '22023', 'no password');
  perform kv_test.check(not exists (select 1 from auth.users where email = 'x@example.com'), 'nothing created on bad input');
end
$$;
