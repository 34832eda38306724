-- Support staff against users: what each side may read and write, closing, and
-- the automatic first answer.
\ir helpers.sql

create table kv_test.who (name text primary key, user_id uuid, master uuid);
insert into kv_test.who (name, user_id) values
  ('alice', kv_test.new_user('alice@example.com', '{"language": "es"}')),
  ('bob', kv_test.new_user('bob@example.com'));
insert into kv_test.who (name, user_id) values
  ('staff', kv_meta.ensure_staff_user('Support@Korvane.test', 'a-long-staff-password-1'));
update kv_test.who w set master = m.id from public.master_accounts m where m.user_id = w.user_id;

-- The staff account is created once, marked by app metadata, and brought back
-- to the launcher's password on the next start.
do $$
declare
  s uuid := (select user_id from kv_test.who where name = 'staff');
begin
  perform kv_test.check_eq(kv_meta.ensure_staff_user('support@korvane.test', 'another-staff-password'), s, 'same account again');
  perform kv_test.check((select extensions.crypt('another-staff-password', encrypted_password) = encrypted_password
                           from auth.users where id = s), 'password updated');
  perform kv_test.check_eq((select raw_app_meta_data ->> 'role' from auth.users where id = s), 'support_staff', 'role');
  perform kv_test.expect_error($q$select kv_meta.ensure_staff_user('support@korvane.test', 'short')$q$, '22023', 'short password');
  perform kv_test.expect_error($q$select kv_meta.ensure_staff_user('not an address', 'a-long-staff-password-1')$q$, '22023', 'bad e-mail');
end
$$;

-- Users: a role in user metadata (which users write themselves) does not make staff.
do $$
declare
  a record := (select w from kv_test.who w where name = 'alice');
  b record := (select w from kv_test.who w where name = 'bob');
  s uuid := (select user_id from kv_test.who where name = 'staff');
  aconv uuid;
  bconv uuid;
  c record;
begin
  update auth.users set raw_user_meta_data = raw_user_meta_data || '{"role": "support_staff"}' where id = (b).user_id;

  perform kv_test.act_as((a).user_id);
  insert into public.support_conversations (user_id, master_account_id) values ((a).user_id, (a).master) returning id into aconv;
  insert into public.support_messages (conversation_id, sender_type, sender_id, sender_name, content)
  values (aconv, 'user', (a).user_id, 'alice@example.com', 'Where is my deposit?');
  perform kv_test.act_as((b).user_id);
  insert into public.support_conversations (user_id, master_account_id) values ((b).user_id, (b).master) returning id into bconv;
  insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (bconv, 'user', (b).user_id, 'Hi');
  perform kv_test.check(not kv_meta.is_staff(), 'user metadata grants nothing');
  perform kv_test.check_eq((select count(*) from public.support_conversations), 1::bigint, 'bob sees his conversation only');
  perform kv_test.expect_error('select * from public.support_queue()', '42501', 'queue is staff only');

  -- Staff read every conversation and message, reply and leave a note.
  perform kv_test.act_as(s);
  perform kv_test.check(kv_meta.is_staff(), 'staff recognised');
  perform kv_test.check_eq((select count(*) from public.support_conversations where id in (aconv, bconv)), 2::bigint, 'staff read all conversations');
  perform kv_test.check_eq((select count(*) from public.support_queue() q where q.id = aconv and q.user_email = 'alice@example.com'
                             and q.unread_admin = 1), 1::bigint, 'queue row');
  insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (aconv, 'admin', s, 'Checking it now');
  insert into public.support_messages (conversation_id, sender_type, sender_id, content, is_internal)
  values (aconv, 'admin', s, 'Internal: payments delayed', true);
  perform kv_test.check_eq((select count(*) from public.support_messages where conversation_id = aconv), 3::bigint, 'staff read notes');
  perform kv_test.expect_error(format(
    $q$insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (%L, 'admin', %L, 'x')$q$,
    aconv, (b).user_id), '42501', 'staff posing as someone else');
  perform kv_test.expect_error(format(
    $q$update public.support_conversations set unread_user = 0 where id = %L$q$, aconv), '42501', 'staff change counters directly');
  perform public.mark_support_read(aconv, 'admin');

  -- Alice sees the reply but never the note; she cannot close or edit anything.
  perform kv_test.act_as((a).user_id);
  perform kv_test.check_eq((select count(*) from public.support_messages where conversation_id = aconv), 2::bigint, 'note hidden');
  perform kv_test.check_eq((select count(*) from public.support_messages where is_internal), 0::bigint, 'no note at all');
  perform kv_test.check_eq(kv_test.row_count(format($q$update public.support_conversations set status = 'closed' where id = %L$q$, aconv)),
                           0::bigint, 'user cannot close');
  select * into c from public.support_conversations where id = aconv;
  perform kv_test.check(c.unread_admin = 0 and c.unread_user = 1, format('counters (admin %s, user %s)', c.unread_admin, c.unread_user));
  perform kv_test.act_as((b).user_id);
  perform kv_test.check_eq((select count(*) from public.support_messages where conversation_id = aconv), 0::bigint, 'bob reads nothing of alice');

  -- Closing: no more staff replies, no more user messages, never reopened.
  perform kv_test.act_as(s);
  update public.support_conversations set status = 'closed' where id = aconv;
  perform kv_test.expect_error(format(
    $q$insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (%L, 'admin', %L, 'x')$q$,
    aconv, s), '42501', 'reply to a closed conversation');
  perform kv_test.expect_error(format($q$update public.support_conversations set status = 'open' where id = %L$q$, aconv),
                               '23514', 'reopen', 'closed');
  perform kv_test.act_as((a).user_id);
  perform kv_test.expect_error(format(
    $q$insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (%L, 'user', %L, 'x')$q$,
    aconv, (a).user_id), '42501', 'user writes to a closed conversation');
  perform kv_test.act_as_admin();
end
$$;

-- Automatic first answer: only after the wait, once, in the user's language,
-- never where staff already answered or the conversation is closed.
do $$
declare
  a record := (select w from kv_test.who w where name = 'alice');
  b record := (select w from kv_test.who w where name = 'bob');
  s uuid := (select user_id from kv_test.who where name = 'staff');
  waiting uuid;
  answered uuid;
  fresh uuid;
  c record;
begin
  -- Alice (Spanish in her sign-up data) waits; bob's conversation is older and answered by staff.
  insert into public.support_conversations (user_id, master_account_id) values ((a).user_id, (a).master) returning id into waiting;
  insert into public.support_messages (conversation_id, sender_type, sender_id, content, created_at)
  values (waiting, 'user', (a).user_id, 'Hola', now() - interval '2 minutes');
  select id into answered from public.support_conversations where user_id = (b).user_id;
  update public.support_messages set created_at = now() - interval '5 minutes' where conversation_id = answered;
  insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (answered, 'admin', s, 'Hello Bob');
  -- A message just sent has not waited long enough.
  insert into public.support_conversations (user_id, master_account_id)
  values ((a).user_id, (a).master) returning id into fresh;
  insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (fresh, 'user', (a).user_id, 'Again');

  perform kv_test.check_eq(kv_meta.post_auto_answers(interval '1 minute'), 1, 'one conversation answered');
  perform kv_test.check_eq(kv_meta.post_auto_answers(interval '1 minute'), 0, 'never twice');
  perform kv_test.check_eq((select count(*) from public.support_messages where conversation_id = answered and sender_type = 'admin'),
                           1::bigint, 'answered conversation left alone');
  perform kv_test.check_eq((select count(*) from public.support_messages where conversation_id = fresh and sender_type = 'admin'),
                           0::bigint, 'fresh conversation waits');
  select * into c from public.support_messages where conversation_id = waiting and sender_type = 'admin';
  perform kv_test.check(c.content like 'Gracias%' and not c.is_internal and c.sender_id is null, 'Spanish automatic answer');
  perform kv_test.check_eq((select unread_user from public.support_conversations where id = waiting), 1, 'counts as unread for the user');

  -- The language chosen in the terminal wins over the sign-up data.
  update public.user_ui_preferences set language = 'fr' where user_id = (a).user_id;
  update public.support_messages set created_at = now() - interval '2 minutes' where conversation_id = fresh;
  perform kv_test.check_eq(kv_meta.post_auto_answers(interval '1 minute'), 1, 'fresh conversation after its wait');
  perform kv_test.check((select content like 'Merci%' from public.support_messages where conversation_id = fresh and sender_type = 'admin'),
                        'French automatic answer');
end
$$;
