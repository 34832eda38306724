-- Support staff: accounts whose app metadata names the role support_staff read
-- every conversation, answer, leave internal notes and close conversations; the
-- console of the local broker signs them in through the ordinary auth API.
-- Users' own rules (0010) stay as they are: they never see internal notes.

-- Staff status is read from auth.users at every call, not from the token, so a
-- revoked staff member loses access at once instead of when the token expires.
create or replace function kv_meta.is_staff() returns boolean
language sql stable security definer set search_path = '' as $$
  select coalesce((
    select u.raw_app_meta_data ->> 'role' = 'support_staff'
    from auth.users u
    where u.id = auth.uid() and u.deleted_at is null
      and (u.banned_until is null or u.banned_until < now())
  ), false)
$$;
revoke all on function kv_meta.is_staff() from public;
grant execute on function kv_meta.is_staff() to authenticated, service_role;

-- One automatic first answer per conversation (see post_auto_answers).
alter table public.support_conversations add column if not exists auto_answered_at timestamptz;

-- Conversations: staff read all of them and change only their status.
grant update (status) on public.support_conversations to authenticated;
drop policy if exists support_conversations_staff_read on public.support_conversations;
create policy support_conversations_staff_read on public.support_conversations for select to authenticated
  using (kv_meta.is_staff());
drop policy if exists support_conversations_staff_update on public.support_conversations;
create policy support_conversations_staff_update on public.support_conversations for update to authenticated
  using (kv_meta.is_staff()) with check (kv_meta.is_staff());

-- A closed conversation stays closed: users open a new one instead.
create or replace function kv_meta.keep_support_closed() returns trigger
language plpgsql as $$
begin
  if old.status = 'closed' and new.status <> 'closed' then
    raise exception 'a closed conversation cannot be reopened'
      using errcode = 'check_violation', constraint = 'support_conversations_closed';
  end if;
  return new;
end
$$;
drop trigger if exists support_conversations_keep_closed on public.support_conversations;
create trigger support_conversations_keep_closed before update of status on public.support_conversations
  for each row execute function kv_meta.keep_support_closed();

-- Messages: staff read everything, internal notes included, and write replies
-- and notes as themselves into conversations that are still open.
grant insert (is_internal) on public.support_messages to authenticated;
drop policy if exists support_messages_staff_read on public.support_messages;
create policy support_messages_staff_read on public.support_messages for select to authenticated
  using (kv_meta.is_staff());
drop policy if exists support_messages_staff_insert on public.support_messages;
create policy support_messages_staff_insert on public.support_messages for insert to authenticated
  with check (
    kv_meta.is_staff()
    and sender_type = 'admin'
    and sender_id = auth.uid()
    and exists (select 1 from public.support_conversations c
                where c.id = conversation_id and c.status <> 'closed')
  );

-- Staff open the users' attachments (signed links) but never write there.
drop policy if exists support_staff_read on storage.objects;
create policy support_staff_read on storage.objects for select to authenticated
  using (bucket_id = 'support-attachments' and kv_meta.is_staff());

-- Staff clear the staff side through the same procedure users call.
create or replace function public.mark_support_read(p_conversation_id uuid, p_reader_type text default 'user')
returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  if p_reader_type = 'user' then
    update public.support_conversations
       set unread_user = 0
     where id = p_conversation_id and user_id = auth.uid() and unread_user <> 0;
  elsif p_reader_type = 'admin' then
    -- current_user is this function's owner; the role the request switched to
    -- is in the 'role' setting.
    if current_setting('role', true) in ('authenticated', 'anon') and not kv_meta.is_staff() then
      raise exception 'only support staff can mark messages read for support'
        using errcode = 'insufficient_privilege';
    end if;
    update public.support_conversations
       set unread_admin = 0
     where id = p_conversation_id and unread_admin <> 0;
  else
    raise exception 'p_reader_type must be user or admin'
      using errcode = 'invalid_parameter_value';
  end if;
end
$$;

-- The queue the console shows: open conversations first, those waiting for
-- staff before the rest, with who wrote and the last message. Staff only.
create or replace function public.support_queue(p_include_closed boolean default false)
returns table (
  id              uuid,
  user_email      text,
  status          text,
  unread_admin    integer,
  last_message_at timestamptz,
  last_message    text,
  created_at      timestamptz
)
language plpgsql stable security definer set search_path = '' as $$
begin
  if not kv_meta.is_staff() then
    raise exception 'support staff only' using errcode = 'insufficient_privilege';
  end if;
  return query
    select c.id, u.email::text, c.status, c.unread_admin, coalesce(c.last_message_at, c.created_at),
           (select left(m.content, 140) from public.support_messages m
             where m.conversation_id = c.id order by m.created_at desc limit 1),
           c.created_at
      from public.support_conversations c
      join auth.users u on u.id = c.user_id
     where p_include_closed or c.status <> 'closed'
     order by (c.status = 'closed'), (c.unread_admin > 0) desc, coalesce(c.last_message_at, c.created_at) desc
     limit 500;
end
$$;
revoke all on function public.support_queue(boolean) from public;
grant execute on function public.support_queue(boolean) to authenticated;

-- The friendly first answer, in the user's language (English when unknown).
create or replace function kv_meta.support_auto_answer_text(p_language text) returns text
language sql immutable set search_path = '' as $$
  select case lower(left(coalesce(p_language, 'en'), 2))
    when 'es' then 'Gracias por escribirnos. Un miembro de nuestro equipo de soporte le responderá en breve; puede seguir escribiendo aquí mientras tanto.'
    when 'fr' then 'Merci de nous avoir écrit. Un membre de notre équipe d''assistance vous répondra sous peu ; vous pouvez continuer à écrire ici en attendant.'
    when 'zh' then '感谢您的留言。我们的客服人员将很快回复您；在此期间，您可以继续在这里留言。'
    when 'ru' then 'Спасибо за обращение. Сотрудник службы поддержки скоро ответит вам; а пока вы можете продолжать писать здесь.'
    when 'pt' then 'Obrigado pela sua mensagem. Um membro da nossa equipa de suporte responderá em breve; entretanto, pode continuar a escrever aqui.'
    when 'ar' then 'شكرًا لتواصلك معنا. سيرد عليك أحد أعضاء فريق الدعم قريبًا، ويمكنك متابعة الكتابة هنا في هذه الأثناء.'
    else 'Thank you for writing to us. A member of our support team will answer shortly; you can keep writing here in the meantime.'
  end
$$;

-- Posts the automatic first answer in every open conversation whose earliest
-- user message has waited longer than p_wait with no visible staff reply.
-- Each conversation gets it at most once (auto_answered_at), and concurrent
-- runs skip the rows another run holds. Returns how many were posted.
create or replace function kv_meta.post_auto_answers(p_wait interval) returns integer
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_conv record;
  v_count integer := 0;
begin
  for v_conv in
    select c.id, c.user_id
      from public.support_conversations c
     where c.status <> 'closed'
       and c.auto_answered_at is null
       and exists (select 1 from public.support_messages m
                    where m.conversation_id = c.id and m.sender_type = 'user'
                      and m.created_at <= now() - p_wait)
       and not exists (select 1 from public.support_messages m
                        where m.conversation_id = c.id and m.sender_type = 'admin' and not m.is_internal)
     order by c.created_at
     for update of c skip locked
  loop
    insert into public.support_messages (conversation_id, sender_type, sender_id, sender_name, content)
    values (v_conv.id, 'admin', null, null, kv_meta.support_auto_answer_text(
      coalesce((select p.language from public.user_ui_preferences p where p.user_id = v_conv.user_id),
               (select u.raw_user_meta_data ->> 'language' from auth.users u where u.id = v_conv.user_id))));
    update public.support_conversations set auto_answered_at = now() where id = v_conv.id;
    v_count := v_count + 1;
  end loop;
  -- A conversation a person answered needs no automatic answer later.
  update public.support_conversations c set auto_answered_at = now()
   where c.auto_answered_at is null and c.status <> 'closed'
     and exists (select 1 from public.support_messages m
                  where m.conversation_id = c.id and m.sender_type = 'admin' and not m.is_internal);
  return v_count;
end
$$;
revoke all on function kv_meta.post_auto_answers(interval) from public;

-- The launcher's staff account: created or brought back to the given password,
-- confirmed and marked as support staff. Called with the sandbox's own
-- generated password, never a built-in one.
create or replace function kv_meta.ensure_staff_user(p_email text, p_password text) returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_id    uuid;
  v_hash  text;
begin
  if v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' or char_length(v_email) > 255 then
    raise exception 'staff e-mail is not an address' using errcode = 'invalid_parameter_value';
  end if;
  if coalesce(char_length(p_password), 0) < 12 or char_length(p_password) > 72 then
    raise exception 'staff password must have 12 to 72 characters' using errcode = 'invalid_parameter_value';
  end if;
  perform pg_advisory_xact_lock(hashtext('kv_meta.ensure_staff_user'));
  select u.id, u.encrypted_password into v_id, v_hash from auth.users u where lower(u.email) = v_email;
  if v_id is null then
    insert into auth.users (instance_id, aud, role, email, encrypted_password, email_confirmed_at,
                            raw_app_meta_data, raw_user_meta_data)
    values ('00000000-0000-0000-0000-000000000000', 'authenticated', 'authenticated', v_email,
            extensions.crypt(p_password, extensions.gen_salt('bf')), now(),
            '{"provider": "email", "providers": ["email"], "role": "support_staff"}'::jsonb,
            '{"full_name": "Korvane Support", "language": "en"}'::jsonb)
    returning id into v_id;
    insert into auth.identities (provider_id, user_id, identity_data, provider, last_sign_in_at)
    values (v_id::text, v_id, jsonb_build_object('sub', v_id::text, 'email', v_email, 'email_verified', true),
            'email', null);
  else
    if v_hash is null or extensions.crypt(p_password, v_hash) <> v_hash then
      update auth.users set encrypted_password = extensions.crypt(p_password, extensions.gen_salt('bf'))
       where id = v_id;
    end if;
    update auth.users
       set raw_app_meta_data = coalesce(raw_app_meta_data, '{}'::jsonb) || '{"role": "support_staff"}'::jsonb,
           email_confirmed_at = coalesce(email_confirmed_at, now()),
           banned_until = null, deleted_at = null, updated_at = now()
     where id = v_id;
  end if;
  return v_id;
end
$$;
revoke all on function kv_meta.ensure_staff_user(text, text) from public;
